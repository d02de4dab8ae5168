// The firmware image model shared by every image format.
//
// An image is a header (flash mode, flash size and frequency, entry point)
// and an ordered list of load segments, followed in the file by a one-byte
// XOR checksum that ends a 16-byte block. BaseFirmwareImage holds what all
// formats share; ESP32FirmwareImage (esp32_firmware_image.h) and the two
// ESP8266 formats (esp8266_firmware_image.h) add their headers and their way
// of saving. Loading and saving go through the in-memory streams of
// byte_stream.h; warnings go to the sink the image was made with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flasher/image/byte_stream.h"
#include "flasher/image/digest.h"
#include "flasher/image/image_segment.h"
#include "loader/chip_traits.h"
#include "loader/protocol.h"
#include "support/output_sink.h"

namespace flasher {

inline constexpr uint8_t ESP_IMAGE_MAGIC = 0xE9;
using loader::ESP_CHECKSUM_MAGIC;
// The first header of an ESP8266 version 2 image (the ESP8266 boot loader's).
inline constexpr uint8_t IMAGE_V2_MAGIC = 0xEA;
inline constexpr uint8_t IMAGE_V2_SEGMENT = 4;
// The ROM loads at most this many segments.
inline constexpr size_t MAX_IMAGE_SEGMENTS = 16;

class BaseFirmwareImage {
public:
    static constexpr size_t SEG_HEADER_LEN = 8;
    static constexpr size_t SHA256_DIGEST_LEN = flasher::SHA256_DIGEST_LEN;

    virtual ~BaseFirmwareImage() = default;
    BaseFirmwareImage(const BaseFirmwareImage&) = delete;
    BaseFirmwareImage& operator=(const BaseFirmwareImage&) = delete;

    std::vector<ImageSegment> segments;
    uint32_t entrypoint = 0;
    uint8_t flash_mode = 0;
    uint8_t flash_size_freq = 0;
    std::optional<Sha256Digest> elf_sha256;
    uint64_t elf_sha256_offset = 0;  // file offset for elf_sha256; 0: no insertion
    uint8_t checksum = 0;            // as stored in a loaded image
    int version = 1;

    // The chip class whose facts (flash windows, memory map, chip id) apply.
    const loader::ChipTraits& ROM_LOADER() const { return rom_loader_; }
    // The class name ("ESP32C3FirmwareImage").
    virtual std::string_view className() const = 0;
    virtual bool isEsp32Family() const { return false; }

    // Reads the 8-byte common header; returns the segment count.
    uint8_t load_common_header(ByteReader& stream, uint8_t expected_magic);
    void verify() const;
    ImageSegment& load_segment(ByteReader& stream, bool is_irom_segment = false);
    virtual void warn_if_unusual_segment(uint32_t address, uint32_t length, bool is_irom_segment);
    // The data to write for a segment whose header goes at the stream's
    // position: the ELF digest inserted when it falls inside.
    Bytes maybe_patch_segment_data(const ByteWriter& stream, Bytes data) const;
    // Writes the segment header and (possibly patched) data; returns the
    // running checksum updated with the written data.
    uint8_t save_segment(ByteWriter& stream, const ImageSegment& segment,
                         uint8_t running_checksum = ESP_CHECKSUM_MAGIC) const;
    // The same for a record given by parts, without copying the data: the
    // header, `data`, then `zero_tail` zero bytes (all counted in the length).
    uint8_t writeSegmentRecord(ByteWriter& stream, uint32_t address, ByteView data, size_t zero_tail,
                                 uint8_t running_checksum) const;
    uint8_t read_checksum(ByteReader& stream);
    uint8_t calculate_checksum() const;
    void append_checksum(ByteWriter& stream, uint8_t checksum_byte) const;
    void write_common_header(ByteWriter& stream, size_t segment_count) const;

    // The ESP8266 IROM window, where the flash-mapped code of an ESP8266 lives.
    static bool is_irom_addr(uint32_t address);
    const ImageSegment* get_irom_segment() const;
    std::vector<ImageSegment> get_non_irom_segments() const;
    void merge_adjacent_segments();

    virtual std::string default_output_name(const std::string& input_file) const = 0;
    virtual void save(const std::string& filename) = 0;

protected:
    // The index into a segment's data (of `length` bytes, header at
    // `file_pos`) where the ELF digest goes; none when it goes elsewhere.
    std::optional<size_t> elfSha256PatchIndex(uint64_t file_pos, uint64_t length) const;

    BaseFirmwareImage(support::OutputSink& sink, const loader::ChipTraits& rom_loader)
        : sink_(sink), rom_loader_(rom_loader) {}

    support::OutputSink& sink_;

private:
    const loader::ChipTraits& rom_loader_;
};

}  // namespace flasher
