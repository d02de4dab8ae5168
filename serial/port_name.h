// Port names: which transport a name asks for, and where it points.
//
// "socket://HOST:PORT" and "rfc2217://HOST:PORT" (HOST may be a name, an
// IPv4 address or a bracketed IPv6 address) are network ports; every other
// name is a native device. A malformed network name is a SerialError.
#pragma once

#include <cstdint>
#include <string>

namespace serial {

struct PortName {
    enum class Kind { Native, Socket, Rfc2217 };
    Kind kind = Kind::Native;
    std::string host;  // network ports only
    uint16_t port = 0;  // network ports only
};

PortName parsePortName(const std::string& name);

}  // namespace serial
