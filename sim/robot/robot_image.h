// Checking an ESP32 image in the simulated robot's flash, as the chip's ROM
// checks the second-stage bootloader and the bootloader checks an
// application, and reading an application's description.
//
// The image is read from flash in one piece (at most the region it may
// occupy) and parsed in memory: the 24-byte header (magic 0xE9, segment
// count, flash mode, size and frequency, entry, extended header with the
// chip id and the hash-appended flag), the segment records, the checksum
// byte at the end of a 16-byte block and, when flagged, the SHA-256 digest.
// Every length is checked against the region before it is used.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Reads `length` bytes of flash at `offset` (the chip's flash model).
using FlashReader = std::function<std::vector<uint8_t>(uint32_t offset, uint32_t length)>;

// What a checker looks at besides magic, layout and checksum.
struct ImageRules {
    bool checkMapping = false;  // flash-mapped segments sit where their load address says (modulo 64 KB)
    bool checkChipId = false;   // the extended header names the ESP32 (chip id 0)
    bool checkDigest = false;   // an appended SHA-256 matches
};

enum class ImageFault {
    None,
    BadMagic,         // the first byte is not 0xE9
    BadHeader,        // too many segments, or a hash-appended flag other than 0 or 1
    OutsideRegion,    // a segment, the checksum or the digest lies beyond the region
    MappingMismatch,  // a flash-mapped segment's data is not congruent to its load address
    WrongChip,
    BadChecksum,
    BadDigest,
};

struct ImageSegmentInfo {
    uint32_t loadAddress = 0;
    uint32_t length = 0;
    uint32_t dataOffset = 0;  // from the start of the image
};

struct ImageCheck {
    ImageFault fault = ImageFault::None;
    // Why, in the words the ESP32's own bootloader uses ("Checksum failed.
    // Calculated 0x12 read 0x34"); empty when the image is good.
    std::string message;
    uint32_t firstWord = 0;  // the first four bytes, little-endian
    uint8_t flashMode = 0;
    uint8_t flashSizeFreq = 0;
    uint32_t entry = 0;
    uint16_t chipId = 0;
    uint8_t storedChecksum = 0;
    uint8_t computedChecksum = 0;
    std::vector<ImageSegmentInfo> segments;  // those read before a fault
    std::vector<uint8_t> bytes;              // the region as read
};

// Checks the image at `offset`, which may occupy `regionLength` bytes.
ImageCheck checkImage(const FlashReader& read, uint32_t offset, uint32_t regionLength, const ImageRules& rules);

// The application description (esp_app_desc_t, magic 0xABCD5432) at the
// start of the first segment loaded into the data window.
struct AppDescription {
    std::string version;
    std::string projectName;
    std::string time;
    std::string date;
    std::string sdkVersion;
    std::array<uint8_t, 32> elfSha256{};
};

// From a good image; absent when it has no description.
std::optional<AppDescription> readAppDescription(const ImageCheck& image);

// Whether an address lies in the ESP32's flash-mapped data or instruction window.
bool isFlashMapped(uint32_t address);
bool inDataWindow(uint32_t address);

}  // namespace sim
