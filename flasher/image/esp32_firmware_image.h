// The ESP32-family image: the common header, a 16-byte extended header
// (SPI pin drive, chip id, minimum revision, digest flag), the segments with
// flash-mapped ones placed at file offsets congruent to their load address
// modulo 64 KB, the checksum and an optional SHA-256 digest.
//
// The chip variants differ only in the chip class they describe, which sets
// the flash windows, the memory map and the chip id in the header.
#pragma once

#include <optional>
#include <string>

#include "flasher/image/firmware_image.h"

namespace flasher {

class ESP32FirmwareImage : public BaseFirmwareImage {
public:
    static constexpr uint8_t WP_PIN_DISABLED = 0xEE;
    static constexpr uint32_t IROM_ALIGN = 65536;
    static constexpr size_t EXTENDED_HEADER_LEN = 16;

    explicit ESP32FirmwareImage(support::OutputSink& sink) : ESP32FirmwareImage(sink, loader::esp32Traits()) {}
    ESP32FirmwareImage(support::OutputSink& sink, ByteReader& stream)
        : ESP32FirmwareImage(sink, loader::esp32Traits(), &stream) {}

    std::optional<std::string> secure_pad;  // "1" or "2"
    uint8_t wp_pin = WP_PIN_DISABLED;
    uint8_t clk_drv = 0;
    uint8_t q_drv = 0;
    uint8_t d_drv = 0;
    uint8_t cs_drv = 0;
    uint8_t hd_drv = 0;
    uint8_t wp_drv = 0;
    uint8_t min_rev = 0;
    bool append_digest = true;
    // After loading with append_digest: the bytes after the checksum (up to 32)
    // and the SHA-256 of the image up to and including the checksum.
    Bytes stored_digest;
    std::optional<Sha256Digest> calc_digest;

    std::string_view className() const override { return "ESP32FirmwareImage"; }
    bool isEsp32Family() const override { return true; }
    void warn_if_unusual_segment(uint32_t, uint32_t, bool) override {}
    bool is_flash_addr(uint32_t address) const;
    std::string default_output_name(const std::string& input_file) const override;
    // Builds the whole image in memory, then writes the file in one piece.
    void save(const std::string& filename) override;
    // The complete file content that save() writes.
    Bytes build() const;

    uint8_t save_flash_segment(ByteWriter& stream, const ImageSegment& segment, uint8_t running_checksum) const;
    void load_extended_header(ByteReader& stream);
    void save_extended_header(ByteWriter& stream) const;

protected:
    ESP32FirmwareImage(support::OutputSink& sink, const loader::ChipTraits& rom_loader,
                       ByteReader* stream = nullptr);

private:
    void load(ByteReader& stream);
};

// The chip variants: the same format for another chip class.
#define TOVIK_ESP32_IMAGE_VARIANT(ClassName, traitsFunction)                                          \
    class ClassName : public ESP32FirmwareImage {                                                     \
    public:                                                                                           \
        explicit ClassName(support::OutputSink& sink) : ESP32FirmwareImage(sink, traitsFunction()) {} \
        ClassName(support::OutputSink& sink, ByteReader& stream)                                      \
            : ESP32FirmwareImage(sink, traitsFunction(), &stream) {}                                  \
        std::string_view className() const override { return #ClassName; }                           \
    };

TOVIK_ESP32_IMAGE_VARIANT(ESP32S2FirmwareImage, loader::esp32s2Traits)
TOVIK_ESP32_IMAGE_VARIANT(ESP32S3BETA2FirmwareImage, loader::esp32s3beta2Traits)
TOVIK_ESP32_IMAGE_VARIANT(ESP32S3BETA3FirmwareImage, loader::esp32s3beta3Traits)
TOVIK_ESP32_IMAGE_VARIANT(ESP32C3FirmwareImage, loader::esp32c3Traits)
TOVIK_ESP32_IMAGE_VARIANT(ESP32C6BETAFirmwareImage, loader::esp32c6betaTraits)

#undef TOVIK_ESP32_IMAGE_VARIANT

}  // namespace flasher
