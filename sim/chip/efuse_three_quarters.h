// The ESP32's 3/4 coding of eFuse blocks 1-3.
//
// A 3/4-coded block holds 24 data bytes in its 32 bytes: four groups of six
// data bytes, each followed by two check bytes, the XOR of the six and the
// sum over the six of (number of set bits) x (position 1-6), modulo 256. The
// 32 bytes are laid out in the block's eight words, lowest byte first.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace sim {

// The eight coded words of 24 data bytes given as six words.
std::array<uint32_t, 8> encodeThreeQuarters(std::span<const uint32_t, 6> data);

struct ThreeQuartersDecoded {
    std::array<uint32_t, 6> data{};
    // Bit g set: the check bytes of group g (data bytes 6g-6g+5) do not match.
    uint32_t badGroups = 0;
};

// The data of eight coded words, and which groups fail their check.
ThreeQuartersDecoded decodeThreeQuarters(std::span<const uint32_t, 8> coded);

}  // namespace sim
