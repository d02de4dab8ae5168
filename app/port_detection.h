// Which serial ports carry a robot: the enumeration is replaceable (tests
// and the demo hand in their own list), the rule is fixed: a robot's
// USB-to-UART bridge is a CP210x, whose description contains "CP210".
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/port.h"

namespace app {

inline constexpr std::string_view kRobotBridgeMarker = "CP210";

// Lists the system's serial ports; by default serial::listPorts (libserialport).
using PortLister = std::function<std::vector<serial::PortInfo>()>;

// The device names of the ports whose description contains "CP210"
// (case-sensitive), in enumeration order.
std::vector<std::string> robotPorts(const std::vector<serial::PortInfo>& ports);

}  // namespace app
