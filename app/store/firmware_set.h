// The firmware set: the five files of a release, the element type under
// which the update server's manifest lists each, and the folders they are
// kept in (one folder per board revision).
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace app {

struct FirmwareFileSpec {
    std::string_view fileName;
    std::string_view elementType;
};

// Always in this order: application, bootloader, OTA data, partition table, SPIFFS image.
inline constexpr std::array<FirmwareFileSpec, 5> kFirmwareSet{{
    {"ZEM2FirmwareIDF.bin", "main"},
    {"bootloader.bin", "bootloader"},
    {"ota_data_initial.bin", "otadata"},
    {"partition-table.bin", "partitionTable"},
    {"spiffs.bin", "spiffs"},
}};

enum FirmwareIndex : size_t { kApplication = 0, kBootloader = 1, kOtaData = 2, kPartitionTable = 3, kSpiffs = 4 };

inline constexpr std::string_view kLocalFirmwareFolder = "localFirmware";
inline constexpr std::string_view kDownloadedFirmwareFolder = "downloadedFirmware";
inline constexpr std::string_view kManifestFile = "current_version.json";
inline constexpr std::string_view kFlashLocationsFile = "flashLocations.csv";

// The two firmware sources of the window's choice.
inline constexpr std::string_view kSourceLocal = "local";
inline constexpr std::string_view kSourceRemote = "remote";

// "rev1", "rev2".
std::string revisionFolderName(int revision);

// Removes the file; every failure, a missing file included, is ignored.
void DeleteFile(const std::filesystem::path& filename) noexcept;

}  // namespace app
