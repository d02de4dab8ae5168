// merge_bin: several raw files joined into one file for a write at one
// flash offset, with 0xFF in the gaps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flasher/image/addr_file.h"
#include "support/output_sink.h"

namespace flasher {

struct MergeBinArgs {
    std::string chip = "auto";  // must name a chip: its bootloader offset and flash sizes apply
    std::vector<AddrFile> addr_filename;
    std::string output;
    std::string format = "raw";
    uint32_t target_offset = 0;
    std::optional<std::string> fill_flash_size;  // a flash size name
    std::string flash_mode = "keep";
    std::string flash_freq = "keep";
    std::string flash_size = "keep";
};

void merge_bin(const MergeBinArgs& args, support::OutputSink& sink);

}  // namespace flasher
