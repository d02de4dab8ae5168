// Shared helpers of the image tool tests: file helpers and
// an independent reader of the image byte layout that checks files without
// going through the flasher's own image classes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/temp_folder.h"

namespace flasher::testing {

using RawBytes = std::vector<uint8_t>;

RawBytes read_bytes(const std::string& path);
void write_bytes(const std::string& path, const RawBytes& bytes);
std::array<uint8_t, 32> sha256_of(const uint8_t* data, size_t length);
uint32_t read32(const RawBytes& bytes, size_t at);

// One segment record as found in the file.
struct RawSegment {
    uint32_t addr;
    size_t data_offset;  // file offset of the first data byte
    uint32_t length;
};

// The layout of a plain image (ESP32 family with a 24-byte header, or an
// ESP8266 version 1 image with an 8-byte header) starting at `start`.
struct RawImage {
    uint8_t magic;
    uint8_t count;
    std::vector<RawSegment> segments;
    size_t checksum_offset;
    uint8_t stored_checksum;
    uint8_t computed_checksum;  // 0xEF XOR every segment data byte
};
RawImage parse_raw_image(const RawBytes& file, size_t header_length, size_t start = 0);

}  // namespace flasher::testing
