// A small release that passes every firmware check, built with the
// flasher's image code and the partition tool: ESP32 images for the
// application and the bootloader (with their appended SHA-256), a table
// with the partitions the flash stage writes, the OTA data of its
// partition's size, and a SPIFFS image. Tests spoil one file at a time.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace app::testing_support {

// The table's partition sizes.
inline constexpr size_t kTestOtaDataSize = 0x2000;
inline constexpr size_t kTestAppPartitionSize = 0x100000;
inline constexpr size_t kTestSpiffsPartitionSize = 0x10000;

// File name to bytes, for the five files of the firmware set.
std::map<std::string, std::string> validRelease();

// An ESP32 image with one segment of `dataBytes` bytes (digest appended).
std::string esp32Image(size_t dataBytes, uint8_t seed = 1);

// Writes the release's five files into folder.
void writeReleaseFiles(const std::filesystem::path& folder, const std::map<std::string, std::string>& files);

}  // namespace app::testing_support
