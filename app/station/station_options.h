// What the station is asked to do: update the robots attached now and end,
// or keep watching for robots being plugged in; where its quality record
// goes; how often the port list is read.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace app::station {

struct StationOptions {
    // Keep running, updating each robot as it is plugged in, until stopped.
    bool watch = false;
    // One JSON line per robot is appended here as its run ends.
    std::optional<std::filesystem::path> reportFile{};
    // How often the port list is read for robots plugged in or out.
    std::chrono::milliseconds pollInterval{500};
};

}  // namespace app::station
