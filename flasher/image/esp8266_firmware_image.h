// The two ESP8266 image formats.
//
// Version 1 (ESP8266ROMFirmwareImage): the common header, the RAM segments
// and the checksum; the flash-mapped IROM segment is saved raw in a file of
// its own. Version 2 (ESP8266V2FirmwareImage): a first header with magic
// 0xEA, the IROM data as a segment at address 0, a complete version 1 image
// of the other segments, and a CRC of the whole file.
#pragma once

#include <string>

#include "flasher/image/firmware_image.h"

namespace flasher {

class ESP8266ROMFirmwareImage : public BaseFirmwareImage {
public:
    explicit ESP8266ROMFirmwareImage(support::OutputSink& sink);
    ESP8266ROMFirmwareImage(support::OutputSink& sink, ByteReader& stream);

    std::string_view className() const override { return "ESP8266ROMFirmwareImage"; }
    // The input path followed by "-": a prefix for the files that save() writes.
    std::string default_output_name(const std::string& input_file) const override;
    // Writes "<basename>0x00000.bin" and, with an IROM segment,
    // "<basename>0x<offset>.bin" holding its raw data.
    void save(const std::string& basename) override;
};
using ESPFirmwareImage = ESP8266ROMFirmwareImage;

class ESP8266V2FirmwareImage : public BaseFirmwareImage {
public:
    explicit ESP8266V2FirmwareImage(support::OutputSink& sink);
    ESP8266V2FirmwareImage(support::OutputSink& sink, ByteReader& stream);

    std::string_view className() const override { return "ESP8266V2FirmwareImage"; }
    std::string default_output_name(const std::string& input_file) const override;
    void save(const std::string& filename) override;
    // The complete file content that save() writes.
    Bytes build() const;
};
using OTAFirmwareImage = ESP8266V2FirmwareImage;

}  // namespace flasher
