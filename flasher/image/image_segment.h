// One load segment of a firmware image: a load address and its data.
//
// A segment with a load address other than 0 always holds a multiple of 4
// bytes (the ROM copies whole words); a segment at address 0 is a fill
// segment that only occupies file space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flasher/image/bytes.h"
#include "loader/chip_traits.h"

namespace flasher {

class ImageSegment {
public:
    ImageSegment(uint32_t addr, Bytes data, std::optional<size_t> file_offs = std::nullopt);
    virtual ~ImageSegment() = default;
    ImageSegment(const ImageSegment&) = default;
    ImageSegment& operator=(const ImageSegment&) = default;
    ImageSegment(ImageSegment&&) = default;
    ImageSegment& operator=(ImageSegment&&) = default;

    uint32_t addr;
    Bytes data;
    std::optional<size_t> file_offs;  // of the segment's 8-byte header in the file it came from
    bool include_in_checksum = true;

    // The same data at `new_addr`, with file_offs 0.
    ImageSegment copy_with_new_addr(uint32_t new_addr) const;
    // Splits off the first `split_len` bytes (all, if fewer) as a new segment at
    // this segment's address; this one keeps the rest and moves up.
    ImageSegment split_image(size_t split_len);
    // The names of the chip's memory regions that hold `addr`, in table order.
    std::vector<std::string> get_memory_type(const loader::ChipTraits& rom_loader) const;
    void pad_to_alignment(size_t alignment);

    // "len 0x%05x load 0x%08x[ file_offs 0x%08x]"
    virtual std::string to_string() const;
};

}  // namespace flasher
