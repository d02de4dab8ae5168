// The image classes by name: which chip class each describes and how to
// make or load one. Chip classes name their image class in
// BOOTLOADER_IMAGE; LoadFirmwareImage and elf2image pick classes here.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "flasher/image/byte_stream.h"
#include "flasher/image/firmware_image.h"
#include "loader/chip_traits.h"
#include "support/output_sink.h"

namespace flasher {

struct ImageClass {
    std::string_view name;                       // "ESP32C3FirmwareImage"
    const loader::ChipTraits& (*rom_loader)();  // ROM_LOADER
    bool esp32_family;
    std::unique_ptr<BaseFirmwareImage> (*create)(support::OutputSink& sink);
    std::unique_ptr<BaseFirmwareImage> (*load)(support::OutputSink& sink, ByteReader& stream);
};

const std::vector<ImageClass>& imageClasses();
// The class of that name; nullptr for an unknown name.
const ImageClass* imageClassNamed(std::string_view name);
// The ESP32-family class for a chip option name ("esp32c3"); nullptr for others.
const ImageClass* esp32ImageClassForChip(std::string_view chip);
// The image class a chip's bootloader uses (BOOTLOADER_IMAGE; the ESP32
// format when the chip class names none).
const ImageClass& bootloaderImageClass(const loader::ChipTraits& chip);

// "ESP32-S2" -> "esp32s2": lower case, every "-" removed.
std::string normalizeChipName(std::string_view chip);

}  // namespace flasher
