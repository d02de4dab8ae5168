// openPort: picks the transport a port name asks for.
#include "serial/native_port.h"
#include "serial/port.h"
#include "serial/port_name.h"
#include "serial/rfc2217_port.h"
#include "serial/socket_port.h"

namespace serial {

// Parses the name once and builds the matching transport. The two network kinds connect in their
// constructors, while any other name goes unchanged to openNativePort. A malformed network name
// throws before any connection starts.
std::unique_ptr<Port> openPort(const std::string& name, const PortOptions& options) {
    PortName parsed = parsePortName(name);
    switch (parsed.kind) {
    case PortName::Kind::Socket: return std::make_unique<SocketPort>(name, parsed.host, parsed.port, options);
    case PortName::Kind::Rfc2217: return std::make_unique<Rfc2217Port>(name, parsed.host, parsed.port, options);
    case PortName::Kind::Native: break;
    }
    return openNativePort(name, options);
}

}  // namespace serial
