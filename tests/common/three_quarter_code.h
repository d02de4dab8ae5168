// The 3/4 code of a 24-byte eFuse block written out for the tests, as the
// chip's reference manual describes it, independent of the simulated chip's
// and the eFuse tool's own coders: each group of six bytes, then their XOR,
// then the sum of each byte's set bits times its position 1-6; the 32 coded
// bytes as eight little-endian words.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace tests {

inline std::array<uint32_t, 8> threeQuarterCode(std::span<const uint8_t> data) {
    if (data.size() != 24) throw std::invalid_argument("the 3/4 code takes 24 bytes");
    std::vector<uint8_t> coded;
    for (size_t g = 0; g < 4; ++g) {
        uint8_t parity = 0;
        unsigned weighted = 0;
        for (size_t i = 0; i < 6; ++i) {
            const uint8_t byte = data[g * 6 + i];
            coded.push_back(byte);
            parity ^= byte;
            weighted += unsigned(std::popcount(unsigned(byte))) * unsigned(i + 1);
        }
        coded.push_back(parity);
        coded.push_back(uint8_t(weighted));
    }
    std::array<uint32_t, 8> words{};
    for (size_t i = 0; i < 32; ++i) words[i / 4] |= uint32_t(coded[i]) << (8 * (i % 4));
    return words;
}

// The same for six data words, each little-endian.
inline std::array<uint32_t, 8> threeQuarterCode(const std::array<uint32_t, 6>& data) {
    std::array<uint8_t, 24> bytes{};
    for (size_t w = 0; w < 6; ++w)
        for (size_t i = 0; i < 4; ++i) bytes[w * 4 + i] = uint8_t(data[w] >> (8 * i));
    return threeQuarterCode(std::span<const uint8_t>(bytes));
}

}  // namespace tests
