// Picking the robot ports out of an enumeration.
#include "app/port_detection.h"

namespace app {

std::vector<std::string> robotPorts(const std::vector<serial::PortInfo>& ports) {
    std::vector<std::string> found;
    for (const auto& port : ports) {
        if (port.description.find(kRobotBridgeMarker) != std::string::npos) found.push_back(port.device);
    }
    return found;
}

}  // namespace app
