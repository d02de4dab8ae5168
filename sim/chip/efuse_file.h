// The eFuse words file romsim presets a chip's eFuses from.
//
// A small text file, one eFuse word per line:
//
//     # ESP32-PICO-V3-02: package version 6 in block 0 word 3
//     0 3 0x00000C00
//     1 0 0x01234567    # block 1 (flash encryption key), word 0
//
// Each line holds three numbers, BLOCK WORD VALUE (decimal, or hexadecimal
// with 0x); "#" starts a comment; blank lines are ignored. Blocks and words
// count from 0 in the chip's own eFuse layout (the ESP32 has blocks 0-3,
// block 0 with words 0-6; the ESP32-S2 family blocks 0-10; the ESP8266 one
// block of four OTP words). A word may be given once. The file's words are
// written over everything the other settings made of the eFuses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/chip/chip_facts.h"
#include "sim/chip/scenario.h"

namespace sim {

// The largest eFuse words file read (a complete dump of any chip is a few KB).
inline constexpr size_t kMaxEfuseFileBytes = 64 * 1024;

// Reads and checks the file for `facts`' eFuse layout; ScenarioError with the
// file name (and line) for a file that cannot be read or is not valid.
std::vector<EfuseWord> readEfuseFile(const std::string& path, const ChipFacts& facts);

// The same for text already read; `source` names it in messages.
std::vector<EfuseWord> parseEfuseWords(std::string_view text, const ChipFacts& facts, const std::string& source);

}  // namespace sim
