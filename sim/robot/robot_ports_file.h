// The ports file: the serial ports of simulated robots, listed the way a
// host's port enumeration lists USB serial ports, so that a program under
// test can enumerate them instead of the system's.
//
// The file is a JSON list with one object per port:
//
//   [
//     {"device": "rfc2217://127.0.0.1:40123",
//      "description": "CP2102N USB to UART Bridge Controller",
//      "vid": 4292, "pid": 60000}
//   ]
//
// "device" is the name to open; "description" the port's description;
// "vid" and "pid" the USB vendor and product ids (0-65535; either may be
// absent or null for a port without them). A missing file is an empty list.
//
// Writers replace the file atomically (a reader never sees half a file).
// Several processes may share one file: each adds and removes only its own
// entry (by "device"), under an exclusive lock on FILE.lock beside it, so the
// others' entries stay. The lock file is left in place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "serial/port.h"
#include "support/errors.h"

namespace sim {

class PortsFileError : public support::ToolError {
public:
    using support::ToolError::ToolError;
    std::string_view kind() const override { return "Ports file error"; }
};

// The description, vendor and product of the bridge on the robot's board.
inline constexpr std::string_view kRobotPortDescription = "CP2102N USB to UART Bridge Controller";
inline constexpr uint16_t kRobotPortVendorId = 0x10C4;   // 4292, Silicon Labs
inline constexpr uint16_t kRobotPortProductId = 0xEA60;  // 60000, CP210x UART bridge

// The ports the file lists, in file order. Throws PortsFileError (naming the
// file and the problem) for a file that cannot be read, is larger than
// 1 MiB, is not such a list, or holds more than 1000 entries.
std::vector<serial::PortInfo> readPortsFile(const std::string& path);

// Adds the port, replacing an entry with the same device. Parent folders are
// created. Throws PortsFileError (or support::FileWriteError) and leaves the
// file as it was.
void publishPort(const std::string& path, const serial::PortInfo& port);

// Removes the entry of `device`, if there is one.
void withdrawPort(const std::string& path, const std::string& device);

}  // namespace sim
