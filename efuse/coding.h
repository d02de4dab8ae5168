// The coding schemes of eFuse blocks.
//
// The ESP32 codes its blocks 1-3 as block 0's CODING_SCHEME says:
//   - none: all 256 bits hold data;
//   - 3/4: 192 bits of data; every 6 data bytes are programmed as 8 (the six,
//     their XOR, and the sum of each byte's number of set bits times its
//     position 1-6); the chip decodes on reading, so the read registers hold
//     the 24 data bytes in words 0-5. A coded block can be programmed once.
//   - repeat: 128 bits of data in words 0-3, programmed twice (words 4-7
//     repeat words 0-3).
// Block 0 is never coded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "efuse/efuse_defs.h"

namespace efuse {

// From the 2-bit CODING_SCHEME value (0 and 3 both mean none).
CodingScheme codingSchemeFromValue(uint64_t value);
std::string_view codingSchemeName(CodingScheme scheme);  // "None", "3/4", "Repeat"

// The number of data bits a block holds under the scheme (block 0: all).
unsigned usableBits(const BlockDef& block, CodingScheme scheme);

// The 8 programmed words of a 3/4-coded block from its 24 data bytes.
std::array<uint32_t, 8> encodeThreeQuarters(std::span<const uint8_t, 24> data);
// The 24 data bytes of 8 programmed words; nothing when a check byte does not match.
std::optional<std::array<uint8_t, 24>> decodeThreeQuarters(std::span<const uint32_t, 8> words);

}  // namespace efuse
