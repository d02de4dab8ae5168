// make_image: an ESP8266 version 1 image from raw segment files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/output_sink.h"

namespace flasher {

struct MakeImageArgs {
    std::string output;                // base name of the files written
    std::vector<std::string> segfile;  // one file per segment ...
    std::vector<uint32_t> segaddr;     // ... and its load address, in the same order
    uint32_t entrypoint = 0;
};

void make_image(const MakeImageArgs& args, support::OutputSink& sink);

}  // namespace flasher
