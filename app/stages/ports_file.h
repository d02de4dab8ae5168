// A port enumeration read from a file, for the simulated robot: the
// simulator publishes its port in a JSON list and removes the entry when the
// cable is "pulled", so the updater sees the robot come and go as it would
// see a USB device.
//
//     [{"device": "rfc2217://127.0.0.1:40123",
//       "description": "CP2102N USB to UART Bridge Controller", "vid": 4292, "pid": 60000}]
//
// "device" is required; "description" (default empty), "vid" and "pid"
// (0 to 65535) are optional; other members are ignored. A file that does
// not exist is an empty enumeration (no robot connected).
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "app/port_detection.h"
#include "serial/port.h"
#include "support/errors.h"

namespace app {

// The option and environment variable that name the file.
inline constexpr std::string_view kPortsFileOption = "--ports-file";
inline constexpr std::string_view kPortsFileVariable = "TOVIK_PORTS_FILE";

// The file is not a port list.
class PortsFileError : public support::ToolError {
public:
    using support::ToolError::ToolError;
    std::string_view kind() const override { return "Port list error"; }
};

// The ports the file lists; PortsFileError (or support::FileReadError) when
// it is no such list or cannot be read.
std::vector<serial::PortInfo> readPortsFile(const std::filesystem::path& path);

// A PortLister that reads the file at every enumeration.
PortLister portsFileLister(std::filesystem::path path);

}  // namespace app
