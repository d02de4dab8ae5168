// The table of image classes.
#include "flasher/image/image_classes.h"

#include <cctype>

#include "flasher/image/esp32_firmware_image.h"
#include "flasher/image/esp8266_firmware_image.h"

namespace flasher {

namespace {

template <class Image>
std::unique_ptr<BaseFirmwareImage> createImage(support::OutputSink& sink) {
    return std::make_unique<Image>(sink);
}

template <class Image>
std::unique_ptr<BaseFirmwareImage> loadImage(support::OutputSink& sink, ByteReader& stream) {
    return std::make_unique<Image>(sink, stream);
}

template <class Image>
ImageClass row(std::string_view name, const loader::ChipTraits& (*rom_loader)(), bool esp32_family) {
    return ImageClass{name, rom_loader, esp32_family, &createImage<Image>, &loadImage<Image>};
}

}  // namespace

const std::vector<ImageClass>& imageClasses() {
    static const std::vector<ImageClass> table = {
        row<ESP32FirmwareImage>("ESP32FirmwareImage", loader::esp32Traits, true),
        row<ESP32S2FirmwareImage>("ESP32S2FirmwareImage", loader::esp32s2Traits, true),
        row<ESP32S3BETA2FirmwareImage>("ESP32S3BETA2FirmwareImage", loader::esp32s3beta2Traits, true),
        row<ESP32S3BETA3FirmwareImage>("ESP32S3BETA3FirmwareImage", loader::esp32s3beta3Traits, true),
        row<ESP32C3FirmwareImage>("ESP32C3FirmwareImage", loader::esp32c3Traits, true),
        row<ESP32C6BETAFirmwareImage>("ESP32C6BETAFirmwareImage", loader::esp32c6betaTraits, true),
        row<ESP8266ROMFirmwareImage>("ESP8266ROMFirmwareImage", loader::esp8266Traits, false),
        row<ESP8266V2FirmwareImage>("ESP8266V2FirmwareImage", loader::esp8266Traits, false),
    };
    return table;
}

const ImageClass* imageClassNamed(std::string_view name) {
    for (const ImageClass& image_class : imageClasses()) {
        if (image_class.name == name) return &image_class;
    }
    return nullptr;
}

const ImageClass* esp32ImageClassForChip(std::string_view chip) {
    for (const ImageClass& image_class : imageClasses()) {
        if (image_class.esp32_family && image_class.rom_loader().chip_option_name == chip) return &image_class;
    }
    return nullptr;
}

const ImageClass& bootloaderImageClass(const loader::ChipTraits& chip) {
    const ImageClass* named = imageClassNamed(chip.BOOTLOADER_IMAGE);
    return named != nullptr ? *named : imageClasses().front();
}

std::string normalizeChipName(std::string_view chip) { return loader::normalizeChipOption(chip); }

}  // namespace flasher
