// image_info: the headers, segments, checksum and digest of an image file.
#pragma once

#include <string>

#include "support/output_sink.h"

namespace flasher {

struct ImageInfoArgs {
    std::string chip = "auto";  // "auto": an ESP8266 format, told by the first byte
    std::string filename;
};

void image_info(const ImageInfoArgs& args, support::OutputSink& sink);

}  // namespace flasher
