// The SPI flash parameters of an image header: flash mode, frequency and
// size codes, flash size names as byte counts, and the rewriting of those
// header bytes in a bootloader image that is about to be written or merged.
#pragma once

#include <cstdint>
#include <string>

#include "flasher/image/bytes.h"
#include "loader/chip_traits.h"
#include "support/output_sink.h"

namespace flasher {

// The flash options as given ("keep" leaves the image's own value).
struct FlashOptions {
    std::string flash_mode = "keep";  // "qio", "qout", "dio", "dout"
    std::string flash_freq = "keep";  // "40m", "26m", "20m", "80m"
    std::string flash_size = "keep";  // a size name such as "4MB"
};

// Header byte 2 for a mode name; FatalError for any other text (also "keep").
uint8_t flashModeCode(const std::string& flash_mode);
// Low nibble of header byte 3 for a frequency name; FatalError for any other text.
uint8_t flashFreqCode(const std::string& flash_freq);
// High nibble of header byte 3: the chip's FLASH_SIZES code for the size name.
uint8_t flashSizeCode(const loader::ChipTraits& chip, const std::string& flash_size);

// "4MB" -> 4194304, "512KB" -> 524288, "2MB-c1" -> 2097152; FatalError "Unknown size ..." otherwise.
uint64_t flash_size_bytes(const std::string& size);
// a / b rounded up.
constexpr uint64_t div_roundup(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// The image bytes to write at `address`: for an image at the chip's
// bootloader offset, header bytes 2 and 3 rewritten from the options.
Bytes _update_image_flash_params(const loader::ChipTraits& chip, uint32_t address, const FlashOptions& args,
                                 Bytes image, support::OutputSink& sink);

}  // namespace flasher
