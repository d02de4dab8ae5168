// Choosing the image class by chip name or magic byte, and loading.
#include "flasher/image/load_firmware_image.h"

#include <fmt/format.h>

#include "flasher/image/errors.h"
#include "flasher/image/esp8266_firmware_image.h"
#include "flasher/image/file_io.h"
#include "flasher/image/image_classes.h"

namespace flasher {

std::unique_ptr<BaseFirmwareImage> LoadFirmwareImage(std::string_view chip, const std::string& filename,
                                                     support::OutputSink& sink) {
    Bytes content = readFile(filename);
    return loadFirmwareImageBytes(chip, content, sink);
}

std::unique_ptr<BaseFirmwareImage> loadFirmwareImageBytes(std::string_view chip, ByteView content,
                                                             support::OutputSink& sink) {
    ByteReader stream(content);
    if (const ImageClass* esp32_class = esp32ImageClassForChip(normalizeChipName(chip))) {
        return esp32_class->load(sink, stream);
    }
    if (content.empty()) throw FatalError("Invalid image: the image file is empty");
    switch (content[0]) {
    case ESP_IMAGE_MAGIC:
        return std::make_unique<ESP8266ROMFirmwareImage>(sink, stream);
    case IMAGE_V2_MAGIC:
        return std::make_unique<ESP8266V2FirmwareImage>(sink, stream);
    default:
        throw FatalError(fmt::format("Invalid image magic number: {}", content[0]));
    }
}

}  // namespace flasher
