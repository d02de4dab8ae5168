// The serial facility of the process: serial::openPort and serial::listPorts.
#include "loader/serial_facility.h"

namespace loader {

namespace {

// Forwards port opening and port listing to the serial library, through one stateless object that
// defaultSerialFacility() makes on its first call and shares with every caller.
class ProcessSerialFacility final : public SerialFacility {
public:
    std::shared_ptr<serial::Port> open(const std::string& name, const serial::PortOptions& options) const override {
        return serial::openPort(name, options);
    }
    std::vector<serial::PortInfo> listPorts() const override { return serial::listPorts(); }
};

}  // namespace

std::shared_ptr<const SerialFacility> defaultSerialFacility() {
    // Initialised once, even if several threads make the first call together.
    static const std::shared_ptr<const SerialFacility> facility = std::make_shared<ProcessSerialFacility>();
    return facility;
}

}  // namespace loader
