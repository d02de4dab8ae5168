// Flash parameter codes and the bootloader header patch.
#include "flasher/image/flash_params.h"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include "flasher/image/errors.h"
#include "flasher/image/firmware_image.h"
#include "flasher/image/image_classes.h"

namespace flasher {

namespace {

struct NamedCode {
    std::string_view name;
    uint8_t code;
};

constexpr std::array<NamedCode, 4> FLASH_MODES = {{{"qio", 0}, {"qout", 1}, {"dio", 2}, {"dout", 3}}};
constexpr std::array<NamedCode, 4> FLASH_FREQUENCY = {{{"40m", 0x0}, {"26m", 0x1}, {"20m", 0x2}, {"80m", 0xF}}};

}  // namespace

uint8_t flashModeCode(const std::string& flash_mode) {
    for (const NamedCode& mode : FLASH_MODES) {
        if (mode.name == flash_mode) return mode.code;
    }
    throw FatalError(fmt::format("Flash mode '{}' is not valid here. Valid modes: qio, qout, dio, dout", flash_mode));
}

uint8_t flashFreqCode(const std::string& flash_freq) {
    for (const NamedCode& freq : FLASH_FREQUENCY) {
        if (freq.name == flash_freq) return freq.code;
    }
    throw FatalError(
        fmt::format("Flash frequency '{}' is not valid here. Valid frequencies: 40m, 26m, 20m, 80m", flash_freq));
}

uint8_t flashSizeCode(const loader::ChipTraits& chip, const std::string& flash_size) {
    return loader::flashSizeCode(chip, flash_size);
}

uint64_t flash_size_bytes(const std::string& size) {
    if (std::optional<uint64_t> bytes = loader::flashSizeBytes(size)) return *bytes;
    throw FatalError(fmt::format("Unknown size {}", size));
}

Bytes _update_image_flash_params(const loader::ChipTraits& chip, uint32_t address, const FlashOptions& args,
                                 Bytes image, support::OutputSink& sink) {
    if (image.size() < 8) return image;
    if (address != chip.BOOTLOADER_FLASH_OFFSET) return image;
    if (args.flash_mode == "keep" && args.flash_freq == "keep" && args.flash_size == "keep") return image;
    if (image[0] != ESP_IMAGE_MAGIC) {
        sink.outLine(fmt::format(
            "Warning: Image file at 0x{:x} doesn't look like an image file, so not changing any flash settings.",
            address));
        return image;
    }
    try {
        ByteReader stream(image);
        std::unique_ptr<BaseFirmwareImage> parsed = bootloaderImageClass(chip).load(sink, stream);
        parsed->verify();
    } catch (const std::exception&) {
        sink.outLine(fmt::format("Warning: Image file at 0x{:x} is not a valid {} image, so not changing any flash "
                                 "settings.",
                                 address, chip.CHIP_NAME));
        return image;
    }

    uint8_t flash_mode = args.flash_mode == "keep" ? image[2] : flashModeCode(args.flash_mode);
    uint8_t flash_freq = args.flash_freq == "keep" ? (image[3] & 0x0F) : flashFreqCode(args.flash_freq);
    uint8_t flash_size = args.flash_size == "keep" ? (image[3] & 0xF0) : flashSizeCode(chip, args.flash_size);
    uint8_t size_freq = static_cast<uint8_t>(flash_size | flash_freq);
    if (flash_mode != image[2] || size_freq != image[3]) {
        sink.outLine(fmt::format("Flash params set to 0x{:04x}", (flash_mode << 8) | size_freq));
        image[2] = flash_mode;
        image[3] = size_freq;
    }
    return image;
}

}  // namespace flasher
