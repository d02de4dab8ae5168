// The flasher stub images a loader can upload: per chip, the stub's code and
// initialised data with their RAM addresses and its entry point.
//
// The program's own table (builtInStubImages) is filled from the stub images
// the chip builds produce (stub/images), held compressed in the program and
// unpacked once, on first use. A build without them has an empty table, and
// run_stub then refuses instead of uploading anything. Tests and tools that
// bring their own images hand a table of their own through the LinkContext.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "loader/chip_traits.h"

namespace loader {

struct StubImage {
    std::vector<uint8_t> text;
    uint32_t text_start = 0;
    uint32_t entry = 0;
    std::vector<uint8_t> data;
    uint32_t data_start = 0;
};

// The stub image of each chip class, by the class's family. The ESP32-C6
// beta has an entry of its own; its stub loader object is the ESP32-C3's and
// uses the ESP32-C3 entry.
using StubImageTable = std::map<ChipFamily, StubImage>;

// The images built into this program, unpacked on first use (thread-safe;
// the table never changes afterwards). FatalError when a built-in record is
// damaged, which only a broken build can cause.
std::shared_ptr<const StubImageTable> builtInStubImages();

}  // namespace loader
