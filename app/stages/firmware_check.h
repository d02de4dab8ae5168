// Whether the five files of a release may be written to the robot, judged
// with the flasher's own image code and the partition tool's own table code.
//
// On its own, each file must be what its element type says:
// - the application ("main") and the bootloader are ESP32 images: magic,
//   the ESP32's chip id, at least one and at most 16 segments that all lie
//   inside the file, a checksum that matches the segments, and the appended
//   SHA-256 when the header says one follows; the bootloader fits between
//   its offset 0x1000 and the partition table at 0x8000;
// - the partition table is a binary table that reads (its MD5 entry, when
//   present, matching), lists partitions, fits its 4 KB flash sector, and
//   ends within the robot's flash;
// - the OTA data and the SPIFFS image are not empty.
// Together, the OTA data must be exactly the size of the table's "otadata"
// partition, and the application and the SPIFFS image must fit "app0" and
// "spiffs" (a table without one of them is left to the flash stage, which
// refuses it as it always has).
//
// The release store runs the check before it stores a file (it cannot see
// these layers itself, so the release stage hands it ReleaseFirmwareCheck);
// the update run runs it on the folder before flashing, for either source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/store/firmware_check.h"
#include "app/store/run_state.h"

namespace app {

// Where the flash stage writes the bootloader and the partition table.
inline constexpr uint32_t kBootloaderOffset = 0x1000;
inline constexpr uint32_t kPartitionTableOffset = 0x8000;
// The flash of the robot's ESP32 module.
inline constexpr int64_t kRobotFlashBytes = 4 * 1024 * 1024;

// The partitions the flash stage writes the other three files to.
inline constexpr std::string_view kOtaDataPartition = "otadata";
inline constexpr std::string_view kApplicationPartition = "app0";
inline constexpr std::string_view kSpiffsPartition = "spiffs";

// What makes the bytes unusable as the file of that element type ("main",
// "bootloader", "otadata", "partitionTable", "spiffs"); nothing when usable.
std::optional<std::string> firmwareFileProblem(std::string_view elementType, std::string_view bytes);

// What makes the set at its paths unusable, each file on its own and all
// together, beginning with the file's name; nothing when it may be flashed.
std::optional<std::string> firmwareSetProblem(std::span<const FirmwareFile> set);

class ReleaseFirmwareCheck final : public store::FirmwareCheck {
public:
    std::optional<std::string> checkFile(const FirmwareFile& file, std::string_view bytes) const override {
        return firmwareFileProblem(file.elementType, bytes);
    }
    std::optional<std::string> checkSet(std::span<const FirmwareFile> set) const override {
        return firmwareSetProblem(set);
    }
};

}  // namespace app
