// The coding schemes of eFuse blocks (see coding.h).
#include "efuse/coding.h"

#include <bit>

namespace efuse {

// Only the two low bits count; higher bits in the value are ignored.
CodingScheme codingSchemeFromValue(uint64_t value) {
    switch (value & 3u) {
        case 1:
            return CodingScheme::ThreeQuarters;
        case 2:
            return CodingScheme::Repeat;
        default:
            return CodingScheme::None;
    }
}

std::string_view codingSchemeName(CodingScheme scheme) {
    switch (scheme) {
        case CodingScheme::ThreeQuarters:
            return "3/4";
        case CodingScheme::Repeat:
            return "Repeat";
        case CodingScheme::None:
            break;
    }
    return "None";
}

unsigned usableBits(const BlockDef& block, CodingScheme scheme) {
    const unsigned all = unsigned(block.words) * 32;
    // This test comes before the scheme is looked at, because block 0 keeps all its bits whatever
    // the scheme. For another block of 8 words, 256 bits become 192 under 3/4 and 128 under
    // Repeat.
    if (block.index == 0) return all;
    switch (scheme) {
        case CodingScheme::ThreeQuarters:
            return all * 3 / 4;
        case CodingScheme::Repeat:
            return all / 2;
        case CodingScheme::None:
            break;
    }
    return all;
}

namespace {

// The two check bytes of a group of six data bytes.
std::array<uint8_t, 2> checkBytes(std::span<const uint8_t> group) {
    // For the bytes 01 03 00 00 00 80 the parity is 0x82 and the sum is 1*1 + 2*2 + 1*6 = 11. The
    // sum is at most 8 * 21 = 168, so it fits in a byte.
    uint8_t parity = 0;
    unsigned weighted = 0;
    for (size_t i = 0; i < 6; ++i) {
        parity = uint8_t(parity ^ group[i]);
        weighted += unsigned(std::popcount(unsigned(group[i]))) * unsigned(i + 1);
    }
    return {parity, uint8_t(weighted & 0xFF)};
}

}  // namespace

std::array<uint32_t, 8> encodeThreeQuarters(std::span<const uint8_t, 24> data) {
    std::array<uint8_t, 32> coded{};
    for (size_t g = 0; g < 4; ++g) {
        // Group 1, for example, takes data bytes 6-11 to coded bytes 8-13 and puts its check bytes
        // at 14 and 15.
        auto group = data.subspan(g * 6, 6);
        auto check = checkBytes(group);
        for (size_t i = 0; i < 6; ++i) coded[g * 8 + i] = group[i];
        coded[g * 8 + 6] = check[0];
        coded[g * 8 + 7] = check[1];
    }
    std::array<uint32_t, 8> words{};
    for (size_t w = 0; w < 8; ++w) {
        // The lowest coded byte goes into the lowest bits of the word; decodeThreeQuarters must
        // unpack in the same order.
        words[w] = uint32_t(coded[4 * w]) | uint32_t(coded[4 * w + 1]) << 8 | uint32_t(coded[4 * w + 2]) << 16 |
                   uint32_t(coded[4 * w + 3]) << 24;
    }
    return words;
}

std::optional<std::array<uint8_t, 24>> decodeThreeQuarters(std::span<const uint32_t, 8> words) {
    std::array<uint8_t, 32> coded{};
    for (size_t w = 0; w < 8; ++w) {
        for (size_t b = 0; b < 4; ++b) coded[4 * w + b] = uint8_t(words[w] >> (8 * b));
    }
    std::array<uint8_t, 24> data{};
    for (size_t g = 0; g < 4; ++g) {
        auto group = std::span<const uint8_t>(coded).subspan(g * 8, 8);
        // The group here has all eight bytes, but checkBytes reads only the first six, so the
        // stored check bytes do not enter the sums.
        auto check = checkBytes(group);
        // One bad group rejects the whole block. Eight zero words pass, as the check bytes of
        // zeros are zero.
        if (check[0] != group[6] || check[1] != group[7]) return std::nullopt;
        for (size_t i = 0; i < 6; ++i) data[g * 6 + i] = group[i];
    }
    return data;
}

}  // namespace efuse
