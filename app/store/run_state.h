// What one update run learns and decides on its way: the robot's port, the
// board revision, the firmware folder with the five file paths and their
// needs-download flags, and the flash stage's result. Made afresh by every
// run; the stages read it and the release store clears and sets the flags.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "app/store/firmware_set.h"

namespace app {

struct FirmwareFile {
    std::string fileName;
    std::string elementType;
    bool needsDownload = true;
    std::filesystem::path path;  // in the run's firmware folder
    std::string version{};       // as the release's manifest names it; empty for local files
};

struct RunState {
    std::string comNum;              // device name of the robot's serial port
    std::optional<int> zemRevision;  // board revision 1 or 2
    std::string source;              // the firmware source choice this run uses: "local" or "remote"
    std::filesystem::path firmwareFolder;
    std::array<FirmwareFile, kFirmwareSet.size()> firmwareSet;
    std::filesystem::path manifestPath;   // the manifest copy "current_version.json"
    std::filesystem::path flashLocation;  // the partition CSV "flashLocations.csv"
    int result = 0;                       // what the flash stage gave

    const std::filesystem::path& ZEM2FirmwareNamePath() const { return firmwareSet[kApplication].path; }
    const std::filesystem::path& BootloaderNamePath() const { return firmwareSet[kBootloader].path; }
    const std::filesystem::path& OTADataPathName() const { return firmwareSet[kOtaData].path; }
    const std::filesystem::path& ParTablePathName() const { return firmwareSet[kPartitionTable].path; }
    const std::filesystem::path& SpiffsPathName() const { return firmwareSet[kSpiffs].path; }
};

}  // namespace app
