// Loading and saving ESP32-family images, including the placement of
// flash-mapped segments on 64 KB pages and the secure-boot padding.
#include "flasher/image/esp32_firmware_image.h"

#include <fmt/format.h>

#include <algorithm>

#include "flasher/image/errors.h"
#include "flasher/image/file_io.h"

namespace flasher {

namespace {

// Room that a signing step appends after the checksum: the secure-boot v1
// signature block (with the digest) or the v2 digest alone.
size_t securePadReserve(const std::string& secure_pad) { return secure_pad == "1" ? 112 : 32; }

// The fill needed before `segment` so that its data starts at a file offset
// congruent to its load address modulo 64 KB, with the header at `position`.
int64_t get_alignment_data_needed(const ImageSegment& segment, size_t position) {
    constexpr int64_t align = ESP32FirmwareImage::IROM_ALIGN;
    constexpr int64_t header = BaseFirmwareImage::SEG_HEADER_LEN;
    int64_t align_past = static_cast<int64_t>(segment.addr % align) - header;
    int64_t pad_len = (align - static_cast<int64_t>(position % align)) + align_past;
    if (pad_len == 0 || pad_len == align) return 0;
    pad_len -= header;
    if (pad_len < 0) pad_len += align;
    return pad_len;
}

}  // namespace

ESP32FirmwareImage::ESP32FirmwareImage(support::OutputSink& sink, const loader::ChipTraits& rom_loader,
                                       ByteReader* stream)
    : BaseFirmwareImage(sink, rom_loader) {
    version = 1;
    if (stream != nullptr) load(*stream);
}

void ESP32FirmwareImage::load(ByteReader& stream) {
    size_t start = stream.tell();
    uint8_t segment_count = load_common_header(stream, ESP_IMAGE_MAGIC);
    load_extended_header(stream);
    for (uint8_t i = 0; i < segment_count; ++i) load_segment(stream);
    checksum = read_checksum(stream);
    if (append_digest) {
        size_t end = stream.tell();
        ByteView digest = stream.read(SHA256_DIGEST_LEN);
        stored_digest.assign(digest.begin(), digest.end());
        calc_digest = sha256(stream.data().subspan(start, end - start));
    }
    verify();
}

void ESP32FirmwareImage::load_extended_header(ByteReader& stream) {
    size_t start = stream.tell();
    ByteView fields = stream.read(EXTENDED_HEADER_LEN);
    if (fields.size() < EXTENDED_HEADER_LEN) {
        throw FatalError(fmt::format(
            "Truncated image: end of file reading the extended image header at offset 0x{:x}", start));
    }
    wp_pin = fields[0];
    clk_drv = fields[1] & 0xF;
    q_drv = fields[1] >> 4;
    d_drv = fields[2] & 0xF;
    cs_drv = fields[2] >> 4;
    hd_drv = fields[3] & 0xF;
    wp_drv = fields[3] >> 4;
    uint16_t chip_id = le16(fields, 4);
    uint32_t expected_chip_id = ROM_LOADER().IMAGE_CHIP_ID.value_or(0);
    if (chip_id != expected_chip_id) {
        sink_.outLine(fmt::format("Unexpected chip id in image. Expected {} but value was {}. Is this image for a "
                                  "different chip model?",
                                  expected_chip_id, chip_id));
    }
    // Byte 6, the minimum chip revision, is for the ROM; it is not kept.
    if (std::any_of(fields.begin() + 7, fields.begin() + 15, [](uint8_t byte) { return byte != 0; })) {
        sink_.outLine("Warning: some reserved header fields have non-zero values. This image may be from a newer "
                      "romlink?");
    }
    uint8_t hash_appended = fields[15];
    if (hash_appended > 1) {
        throw GeneralError(
            fmt::format("Invalid value for append_digest field (0x{:02x}). Should be 0 or 1.", hash_appended));
    }
    append_digest = hash_appended == 1;
}

void ESP32FirmwareImage::save_extended_header(ByteWriter& stream) const {
    auto joinNibbles = [](uint8_t low, uint8_t high) {
        return static_cast<uint8_t>((low & 0xF) | ((high & 0xF) << 4));
    };
    stream.writeByte(wp_pin);
    stream.writeByte(joinNibbles(clk_drv, q_drv));
    stream.writeByte(joinNibbles(d_drv, cs_drv));
    stream.writeByte(joinNibbles(hd_drv, wp_drv));
    uint32_t chip_id = ROM_LOADER().IMAGE_CHIP_ID.value_or(0);
    stream.writeByte(static_cast<uint8_t>(chip_id));
    stream.writeByte(static_cast<uint8_t>(chip_id >> 8));
    stream.writeByte(min_rev);
    for (int i = 0; i < 8; ++i) stream.writeByte(0);
    stream.writeByte(append_digest ? 1 : 0);
}

bool ESP32FirmwareImage::is_flash_addr(uint32_t address) const {
    const loader::ChipTraits& chip = ROM_LOADER();
    bool in_irom = chip.IROM_MAP_START <= address && address < chip.IROM_MAP_END;
    bool in_drom = chip.DROM_MAP_START && chip.DROM_MAP_END && *chip.DROM_MAP_START <= address &&
                   address < *chip.DROM_MAP_END;
    return in_irom || in_drom;
}

std::string ESP32FirmwareImage::default_output_name(const std::string& input_file) const {
    return splitExtension(input_file).stem + ".bin";
}

namespace {

// Zero bytes that keep the end of a flash-mapped segment, written with its
// header at `position`, clear of the first 36 bytes of a 64 KB page.
size_t flashSegmentTail(size_t position, size_t data_length) {
    size_t segment_end_pos = position + data_length + BaseFirmwareImage::SEG_HEADER_LEN;
    size_t segment_len_remainder = segment_end_pos % ESP32FirmwareImage::IROM_ALIGN;
    return segment_len_remainder < 0x24 ? 0x24 - segment_len_remainder : 0;
}

}  // namespace

uint8_t ESP32FirmwareImage::save_flash_segment(ByteWriter& stream, const ImageSegment& segment,
                                               uint8_t running_checksum) const {
    return writeSegmentRecord(stream, segment.addr, segment.data,
                                flashSegmentTail(stream.tell(), segment.data.size()), running_checksum);
}

Bytes ESP32FirmwareImage::build() const {
    // The image's own segments are read, never changed or copied: RAM
    // segments are consumed through a cursor as pieces are split off them.
    std::vector<const ImageSegment*> sorted;
    size_t data_total = 0;
    for (const ImageSegment& segment : segments) {
        sorted.push_back(&segment);
        data_total += segment.data.size();
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ImageSegment* a, const ImageSegment* b) { return a->addr < b->addr; });
    std::vector<const ImageSegment*> flash_segments;
    std::vector<const ImageSegment*> ram_segments;
    for (const ImageSegment* segment : sorted) {
        (is_flash_addr(segment->addr) ? flash_segments : ram_segments).push_back(segment);
    }

    for (size_t i = 1; i < flash_segments.size(); ++i) {
        const ImageSegment& segment = *flash_segments[i];
        const ImageSegment& previous = *flash_segments[i - 1];
        if (segment.addr / IROM_ALIGN == previous.addr / IROM_ALIGN) {
            throw FatalError(fmt::format(
                "Segment loaded at 0x{:08x} lands in same 64KB flash mapping as segment loaded at 0x{:08x}. Can't "
                "generate binary. Suggest changing linker script or ELF to merge sections.",
                segment.addr, previous.addr));
        }
    }

    ByteWriter f;
    // Room for the data, a page of fill per flash segment and the padding.
    f.buffer().reserve(data_total + (flash_segments.size() + 2) * IROM_ALIGN);
    write_common_header(f, segments.size());
    save_extended_header(f);
    uint8_t running = ESP_CHECKSUM_MAGIC;
    size_t total_segments = 0;

    // Flash-mapped segments in address order, RAM data (or zero fill) in
    // the gaps before them.
    size_t next_flash = 0;
    size_t next_ram = 0;
    size_t ram_consumed = 0;  // bytes of ram_segments[next_ram] already written
    while (next_flash < flash_segments.size()) {
        const ImageSegment& segment = *flash_segments[next_flash];
        int64_t pad_len = get_alignment_data_needed(segment, f.tell());
        if (pad_len > 0) {
            size_t fill = static_cast<size_t>(pad_len);
            if (next_ram < ram_segments.size() && fill > SEG_HEADER_LEN) {
                // Split the first `fill` bytes off the first RAM segment; the
                // piece keeps its real load address (and is word-filled).
                const ImageSegment& ram = *ram_segments[next_ram];
                size_t taken = std::min(fill, ram.data.size() - ram_consumed);
                auto piece_addr = static_cast<uint32_t>(ram.addr + ram_consumed);
                size_t word_fill = piece_addr != 0 ? (4 - taken % 4) % 4 : 0;
                running = writeSegmentRecord(f, piece_addr, ByteView(ram.data).subspan(ram_consumed, taken),
                                               word_fill, running);
                ram_consumed += taken;
                if (ram_consumed == ram.data.size()) {
                    ++next_ram;
                    ram_consumed = 0;
                }
            } else {
                running = writeSegmentRecord(f, 0, {}, fill, running);
            }
        } else {
            running = save_flash_segment(f, segment, running);
            ++next_flash;
        }
        ++total_segments;
    }
    for (; next_ram < ram_segments.size(); ++next_ram) {
        const ImageSegment& ram = *ram_segments[next_ram];
        running = writeSegmentRecord(f, static_cast<uint32_t>(ram.addr + ram_consumed),
                                       ByteView(ram.data).subspan(ram_consumed), 0, running);
        ram_consumed = 0;
        ++total_segments;
    }

    if (secure_pad) {
        if (!append_digest) {
            throw FatalError("secure_pad only applies if a SHA-256 digest is also appended to the image");
        }
        int64_t align_past = static_cast<int64_t>((f.tell() + SEG_HEADER_LEN) % IROM_ALIGN);
        constexpr int64_t checksum_space = 16;
        int64_t reserve = static_cast<int64_t>(securePadReserve(*secure_pad));
        int64_t align = IROM_ALIGN;
        int64_t pad_len = ((align - align_past - checksum_space - reserve) % align + align) % align;
        running = writeSegmentRecord(f, 0, {}, static_cast<size_t>(pad_len), running);
        ++total_segments;
    }

    append_checksum(f, running);
    if (total_segments > 0xFF) {
        throw FatalError(fmt::format(
            "Invalid segment count {} (max 16). Usually this indicates a linker script problem.", total_segments));
    }
    f.buffer()[1] = static_cast<uint8_t>(total_segments);
    if (append_digest) {
        Sha256Digest digest = sha256(f.buffer());
        f.write(digest);
    }
    return std::move(f.buffer());
}

void ESP32FirmwareImage::save(const std::string& filename) { writeFileAtomically(filename, build()); }

}  // namespace flasher
