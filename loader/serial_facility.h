// How the link reaches the serial-port facility: opening a port by name and
// listing the system's ports.
//
// Loader objects call these through a SerialFacility they are handed, so the
// connection steps can run over ports that tests script, and the one place
// that calls serial::openPort and serial::listPorts is
// default_serial_facility.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "serial/port.h"

namespace loader {

class SerialFacility {
public:
    virtual ~SerialFacility() = default;
    virtual std::shared_ptr<serial::Port> open(const std::string& name, const serial::PortOptions& options) const = 0;
    // Throws serial::EnumerationUnsupported when the platform cannot list ports.
    virtual std::vector<serial::PortInfo> listPorts() const = 0;
};

// serial::openPort and serial::listPorts.
std::shared_ptr<const SerialFacility> defaultSerialFacility();

}  // namespace loader
