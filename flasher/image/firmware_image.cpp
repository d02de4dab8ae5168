// The operations every image format shares: headers, segments, checksum,
// ELF digest insertion and the merging of contiguous segments.
#include "flasher/image/firmware_image.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include "flasher/image/errors.h"
#include "loader/protocol.h"

namespace flasher {

uint8_t BaseFirmwareImage::load_common_header(ByteReader& stream, uint8_t expected_magic) {
    size_t start = stream.tell();
    ByteView header = stream.read(8);
    if (header.size() < 8) {
        throw FatalError(fmt::format("Truncated image: end of file reading the image header at offset 0x{:x}", start));
    }
    if (header[0] != expected_magic) throw FatalError(fmt::format("Invalid firmware image magic=0x{:x}", header[0]));
    flash_mode = header[2];
    flash_size_freq = header[3];
    entrypoint = le32(header, 4);
    return header[1];
}

void BaseFirmwareImage::verify() const {
    if (segments.size() > MAX_IMAGE_SEGMENTS) {
        throw FatalError(fmt::format(
            "Invalid segment count {} (max 16). Usually this indicates a linker script problem.", segments.size()));
    }
}

ImageSegment& BaseFirmwareImage::load_segment(ByteReader& stream, bool is_irom_segment) {
    size_t file_offs = stream.tell();
    ByteView header = stream.read(SEG_HEADER_LEN);
    if (header.size() < SEG_HEADER_LEN) {
        throw FatalError(fmt::format("Truncated image: end of file reading the segment header at offset 0x{:x}",
                                     file_offs));
    }
    uint32_t offset = le32(header, 0);
    uint32_t size = le32(header, 4);
    warn_if_unusual_segment(offset, size, is_irom_segment);
    // Never more than the file holds, whatever the header claims.
    ByteView data = stream.read(size);
    if (data.size() < size) {
        throw FatalError(fmt::format("End of file reading segment 0x{:x}, length {} (actual length {})", offset, size,
                                     data.size()));
    }
    segments.emplace_back(offset, Bytes(data.begin(), data.end()), file_offs);
    return segments.back();
}

void BaseFirmwareImage::warn_if_unusual_segment(uint32_t address, uint32_t length, bool is_irom_segment) {
    if (!is_irom_segment && (address > 0x40200000 || address < 0x3FFE0000 || length > 65536)) {
        sink_.outLine(fmt::format("WARNING: Suspicious segment 0x{:x}, length {}", address, length));
    }
}

std::optional<size_t> BaseFirmwareImage::elfSha256PatchIndex(uint64_t file_pos, uint64_t segment_len) const {
    if (!elf_sha256 || elf_sha256_offset == 0) return std::nullopt;
    if (elf_sha256_offset < file_pos || elf_sha256_offset >= file_pos + segment_len) return std::nullopt;
    uint64_t patch_offset = elf_sha256_offset - file_pos;
    if (patch_offset < SEG_HEADER_LEN || patch_offset + SHA256_DIGEST_LEN > segment_len) {
        throw FatalError(fmt::format(
            "Cannot place SHA256 digest on segment boundary(elf_sha256_offset={}, file_pos={}, segment_size={})",
            elf_sha256_offset, file_pos, segment_len));
    }
    return static_cast<size_t>(patch_offset - SEG_HEADER_LEN);
}

namespace {

// Puts the digest over the 32 bytes at `at`, which must all be zero.
void insertDigest(std::span<uint8_t> data, size_t at, const Sha256Digest& digest, uint64_t elf_sha256_offset) {
    auto first = data.begin() + static_cast<std::ptrdiff_t>(at);
    auto last = first + static_cast<std::ptrdiff_t>(digest.size());
    if (std::any_of(first, last, [](uint8_t byte) { return byte != 0; })) {
        throw FatalError(fmt::format(
            "Contents of segment at SHA256 digest offset 0x{:x} are not all zero. Refusing to overwrite.",
            elf_sha256_offset));
    }
    std::copy(digest.begin(), digest.end(), first);
}

}  // namespace

Bytes BaseFirmwareImage::maybe_patch_segment_data(const ByteWriter& stream, Bytes data) const {
    if (auto at = elfSha256PatchIndex(stream.tell(), data.size())) {
        insertDigest(data, *at, *elf_sha256, elf_sha256_offset);
    }
    return data;
}

uint8_t BaseFirmwareImage::save_segment(ByteWriter& stream, const ImageSegment& segment,
                                        uint8_t running_checksum) const {
    return writeSegmentRecord(stream, segment.addr, segment.data, 0, running_checksum);
}

uint8_t BaseFirmwareImage::writeSegmentRecord(ByteWriter& stream, uint32_t address, ByteView data,
                                                size_t zero_tail, uint8_t running_checksum) const {
    size_t file_pos = stream.tell();
    size_t length = data.size() + zero_tail;
    std::optional<size_t> patch_at = elfSha256PatchIndex(file_pos, length);
    if (length > UINT32_MAX) throw FatalError(fmt::format("Segment 0x{:x} is too long for an image", address));
    stream.writeLe32(address);
    stream.writeLe32(static_cast<uint32_t>(length));
    stream.write(data);
    stream.skipTo(stream.tell() + zero_tail);
    std::span<uint8_t> written(stream.buffer().data() + file_pos + SEG_HEADER_LEN, length);
    if (patch_at) insertDigest(written, *patch_at, *elf_sha256, elf_sha256_offset);
    return loader::checksum(written, running_checksum);
}

uint8_t BaseFirmwareImage::read_checksum(ByteReader& stream) {
    align_file_position(stream, 16);
    size_t position = stream.tell();
    ByteView byte = stream.read(1);
    if (byte.empty()) {
        throw FatalError(fmt::format("Truncated image: end of file before the checksum byte at offset 0x{:x}",
                                     position));
    }
    return byte[0];
}

uint8_t BaseFirmwareImage::calculate_checksum() const {
    uint8_t state = ESP_CHECKSUM_MAGIC;
    for (const ImageSegment& segment : segments) {
        if (segment.include_in_checksum) state = loader::checksum(segment.data, state);
    }
    return state;
}

void BaseFirmwareImage::append_checksum(ByteWriter& stream, uint8_t checksum_byte) const {
    align_file_position(stream, 16);
    stream.writeByte(checksum_byte);
}

void BaseFirmwareImage::write_common_header(ByteWriter& stream, size_t segment_count) const {
    if (segment_count > 0xFF) {
        // The count field is one byte; the ROM would load a wrong number of segments.
        throw FatalError(fmt::format(
            "Invalid segment count {} (max 16). Usually this indicates a linker script problem.", segment_count));
    }
    stream.writeByte(ESP_IMAGE_MAGIC);
    stream.writeByte(static_cast<uint8_t>(segment_count));
    stream.writeByte(flash_mode);
    stream.writeByte(flash_size_freq);
    stream.writeLe32(entrypoint);
}

bool BaseFirmwareImage::is_irom_addr(uint32_t address) {
    const loader::ChipTraits& esp_loader = loader::espLoaderTraits();
    return esp_loader.IROM_MAP_START <= address && address < esp_loader.IROM_MAP_END;
}

const ImageSegment* BaseFirmwareImage::get_irom_segment() const {
    const ImageSegment* found = nullptr;
    size_t count = 0;
    for (const ImageSegment& segment : segments) {
        if (is_irom_addr(segment.addr)) {
            found = &segment;
            ++count;
        }
    }
    if (count > 1) throw FatalError(fmt::format("Found {} segments that could be irom0. Bad ELF file?", count));
    return found;
}

std::vector<ImageSegment> BaseFirmwareImage::get_non_irom_segments() const {
    const ImageSegment* irom = get_irom_segment();
    std::vector<ImageSegment> others;
    for (const ImageSegment& segment : segments) {
        if (&segment != irom) others.push_back(segment);
    }
    return others;
}

void BaseFirmwareImage::merge_adjacent_segments() {
    if (segments.empty()) return;
    // From the last pair to the first, so that a contiguous run ends up in its first segment.
    for (size_t i = segments.size() - 1; i > 0; --i) {
        ImageSegment& elem = segments[i - 1];
        ImageSegment& next = segments[i];
        bool contiguous = static_cast<uint64_t>(elem.addr) + elem.data.size() == next.addr;
        if (contiguous && elem.include_in_checksum == next.include_in_checksum &&
            elem.get_memory_type(ROM_LOADER()) == next.get_memory_type(ROM_LOADER())) {
            elem.data.insert(elem.data.end(), next.data.begin(), next.data.end());
            segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

}  // namespace flasher
