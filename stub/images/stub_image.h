// The flasher stub images built into the program: one record per chip class
// (the ROM class names of the link: "ESP32ROM", "ESP32C3ROM", ...), each the
// stub's code and initialised data with their load addresses and entry.
//
// The records are generated at build time from the stub ELF files built for
// each chip (stub/chips) by stub_image_gen; the bytes are held compressed in
// the zlib format (RFC 1950) and are inflated by whoever uploads them, which
// checks the inflated length against text_size / data_size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace stub {

struct StubImageRecord {
    std::string_view chip;  // the ROM class name, e.g. "ESP32ROM"
    uint32_t text_start = 0;
    uint32_t entry = 0;
    uint32_t data_start = 0;
    std::span<const uint8_t> text_z;  // zlib stream of the text bytes
    std::span<const uint8_t> data_z;  // zlib stream of the data bytes
    size_t text_size = 0;
    size_t data_size = 0;
};

// Every record, in the order of the link's chip table.
std::span<const StubImageRecord> stubImageRecords();

// The record of a chip class, or nullptr when the program has none.
const StubImageRecord* findStubImage(std::string_view chip);

}  // namespace stub
