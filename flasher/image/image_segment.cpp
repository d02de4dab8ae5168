// Construction, splitting and description of image segments.
#include "flasher/image/image_segment.h"

#include <fmt/format.h>

namespace flasher {

ImageSegment::ImageSegment(uint32_t address, Bytes contents, std::optional<size_t> file_offset)
    : addr(address), data(std::move(contents)), file_offs(file_offset) {
    if (addr != 0) pad_to_alignment(4);
}

ImageSegment ImageSegment::copy_with_new_addr(uint32_t new_addr) const {
    return ImageSegment(new_addr, data, 0);
}

ImageSegment ImageSegment::split_image(size_t split_len) {
    size_t taken = split_len < data.size() ? split_len : data.size();
    ImageSegment piece(addr, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(taken)));
    piece.include_in_checksum = include_in_checksum;
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(taken));
    addr += static_cast<uint32_t>(taken);
    file_offs.reset();
    return piece;
}

std::vector<std::string> ImageSegment::get_memory_type(const loader::ChipTraits& rom_loader) const {
    std::vector<std::string> names;
    for (const loader::MemoryRegion& region : rom_loader.MEMORY_MAP) {
        if (region.start <= addr && addr < region.end) names.push_back(region.name);
    }
    return names;
}

void ImageSegment::pad_to_alignment(size_t alignment) { data = pad_to(std::move(data), alignment, 0x00); }

std::string ImageSegment::to_string() const {
    std::string text = fmt::format("len 0x{:05x} load 0x{:08x}", data.size(), addr);
    if (file_offs) text += fmt::format(" file_offs 0x{:08x}", *file_offs);
    return text;
}

}  // namespace flasher
