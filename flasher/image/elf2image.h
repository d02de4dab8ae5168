// elf2image: a flashable image built from a linked ELF program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/output_sink.h"

namespace flasher {

struct Elf2ImageArgs {
    std::string input;
    std::optional<std::string> output;  // default: the image class's default_output_name
    std::string chip = "auto";          // "auto" means ESP8266
    int version = 1;                    // ESP8266 image version, 1 or 2
    int min_rev = 0;                    // 0 to 3, ESP32 family only
    bool secure_pad = false;            // ESP32 only
    bool secure_pad_v2 = false;
    std::optional<uint64_t> elf_sha256_offset;
    bool use_segments = false;  // program headers instead of sections
    std::string flash_mode = "qio";
    std::string flash_freq = "40m";
    std::string flash_size = "1MB";
};

void elf2image(const Elf2ImageArgs& args, support::OutputSink& sink);

}  // namespace flasher
