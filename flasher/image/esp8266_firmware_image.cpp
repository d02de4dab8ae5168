// Loading and saving the ESP8266 version 1 and version 2 image formats.
#include "flasher/image/esp8266_firmware_image.h"

#include <fmt/format.h>

#include "flasher/image/errors.h"
#include "flasher/image/file_io.h"

namespace flasher {

namespace {

uint32_t iromOffset(const ImageSegment& irom) { return irom.addr - loader::espLoaderTraits().IROM_MAP_START; }

}  // namespace

ESP8266ROMFirmwareImage::ESP8266ROMFirmwareImage(support::OutputSink& sink)
    : BaseFirmwareImage(sink, loader::esp8266Traits()) {
    version = 1;
}

ESP8266ROMFirmwareImage::ESP8266ROMFirmwareImage(support::OutputSink& sink, ByteReader& stream)
    : ESP8266ROMFirmwareImage(sink) {
    uint8_t segment_count = load_common_header(stream, ESP_IMAGE_MAGIC);
    for (uint8_t i = 0; i < segment_count; ++i) load_segment(stream);
    checksum = read_checksum(stream);
    verify();
}

std::string ESP8266ROMFirmwareImage::default_output_name(const std::string& input_file) const {
    return input_file + "-";
}

void ESP8266ROMFirmwareImage::save(const std::string& basename) {
    const ImageSegment* irom = get_irom_segment();
    std::vector<ImageSegment> normal = get_non_irom_segments();
    ByteWriter f;
    write_common_header(f, normal.size());
    uint8_t running = ESP_CHECKSUM_MAGIC;
    for (const ImageSegment& segment : normal) running = save_segment(f, segment, running);
    append_checksum(f, running);
    // Both files are complete in memory before either is written.
    if (irom != nullptr) {
        writeFileAtomically(fmt::format("{}0x{:05x}.bin", basename, iromOffset(*irom)), irom->data);
    }
    writeFileAtomically(fmt::format("{}0x00000.bin", basename), f.buffer());
}

ESP8266V2FirmwareImage::ESP8266V2FirmwareImage(support::OutputSink& sink)
    : BaseFirmwareImage(sink, loader::esp8266Traits()) {
    version = 2;
}

ESP8266V2FirmwareImage::ESP8266V2FirmwareImage(support::OutputSink& sink, ByteReader& stream)
    : ESP8266V2FirmwareImage(sink) {
    uint8_t segment_count = load_common_header(stream, IMAGE_V2_MAGIC);
    if (segment_count != IMAGE_V2_SEGMENT) {
        sink_.outLine(fmt::format("Warning: V2 header has unexpected \"segment\" count {} (usually 4)", segment_count));
    }
    ImageSegment& irom = load_segment(stream, true);
    irom.addr = 0;
    irom.include_in_checksum = false;
    uint8_t first_flash_mode = flash_mode;
    uint8_t first_flash_size_freq = flash_size_freq;
    uint32_t first_entrypoint = entrypoint;

    segment_count = load_common_header(stream, ESP_IMAGE_MAGIC);
    if (first_flash_mode != flash_mode) {
        sink_.outLine(fmt::format(
            "WARNING: Flash mode value in first header (0x{:02x}) disagrees with second (0x{:02x}). Using second "
            "value.",
            first_flash_mode, flash_mode));
    }
    if (first_flash_size_freq != flash_size_freq) {
        sink_.outLine(fmt::format(
            "WARNING: Flash size/freq value in first header (0x{:02x}) disagrees with second (0x{:02x}). Using "
            "second value.",
            first_flash_size_freq, flash_size_freq));
    }
    if (first_entrypoint != entrypoint) {
        sink_.outLine(fmt::format(
            "WARNING: Entrypoint address in first header (0x{:08x}) disagrees with second header (0x{:08x}). Using "
            "second value.",
            first_entrypoint, entrypoint));
    }
    for (uint8_t i = 0; i < segment_count; ++i) load_segment(stream);
    checksum = read_checksum(stream);
    verify();
}

std::string ESP8266V2FirmwareImage::default_output_name(const std::string& input_file) const {
    const ImageSegment* irom = get_irom_segment();
    uint32_t offset = irom != nullptr ? iromOffset(*irom) & ~(4096u - 1) : 0;
    return fmt::format("{}-0x{:05x}.bin", splitExtension(input_file).stem, offset);
}

Bytes ESP8266V2FirmwareImage::build() const {
    ByteWriter f;
    f.writeByte(IMAGE_V2_MAGIC);
    f.writeByte(IMAGE_V2_SEGMENT);
    f.writeByte(flash_mode);
    f.writeByte(flash_size_freq);
    f.writeLe32(entrypoint);

    const ImageSegment* irom = get_irom_segment();
    if (irom != nullptr) {
        // The IROM data goes first, as a segment at address 0.
        size_t fill16 = (16 - irom->data.size() % 16) % 16;
        writeSegmentRecord(f, 0, irom->data, fill16, ESP_CHECKSUM_MAGIC);
    }

    std::vector<ImageSegment> normal = get_non_irom_segments();
    write_common_header(f, normal.size());
    uint8_t running = ESP_CHECKSUM_MAGIC;
    for (const ImageSegment& segment : normal) running = save_segment(f, segment, running);
    append_checksum(f, running);

    uint32_t crc = esp8266_crc32(f.buffer());
    f.writeLe32(crc);
    return std::move(f.buffer());
}

void ESP8266V2FirmwareImage::save(const std::string& filename) { writeFileAtomically(filename, build()); }

}  // namespace flasher
