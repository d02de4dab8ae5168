// LoadFirmwareImage: an image file read by chip name.
//
// The ESP32-family chip names select their image class; any other name
// ("auto", "esp8266") lets the first byte choose between the two ESP8266
// formats.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "flasher/image/bytes.h"
#include "flasher/image/firmware_image.h"
#include "support/output_sink.h"

namespace flasher {

std::unique_ptr<BaseFirmwareImage> LoadFirmwareImage(std::string_view chip, const std::string& filename,
                                                     support::OutputSink& sink);
// The same for image bytes already in memory.
std::unique_ptr<BaseFirmwareImage> loadFirmwareImageBytes(std::string_view chip, ByteView content,
                                                             support::OutputSink& sink);

}  // namespace flasher
