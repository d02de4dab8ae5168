// What the update run tells the user when the robot's port is the problem:
// no robot port among those seen (matched to what was seen: nothing on USB,
// a USB serial adapter of another kind, a port this user may not open), two
// robots at once, and a robot port that could not be opened (no permission,
// held by another program).
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "serial/port.h"

namespace app {

// The user-log lines after FAIL 7's search: the cause and what to do.
std::vector<std::string> noRobotHints(const std::vector<serial::PortInfo>& ports);

// The user-log line for more than one robot port: names them, says to unplug one.
std::string severalRobotsHint(const std::vector<std::string>& robotPorts);

// The user-log line for a port failure that has a cause of its own (permission
// denied, busy), or nothing for any other error.
std::optional<std::string> portFailureHint(const std::exception_ptr& failure, const std::string& port);

}  // namespace app
