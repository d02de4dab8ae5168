// The ESP32's 3/4 eFuse coding (see efuse_three_quarters.h).
#include "sim/chip/efuse_three_quarters.h"

#include <bit>

namespace sim {

namespace {

constexpr size_t kGroups = 4;
constexpr size_t kGroupData = 6;

// Byte 0 is the lowest byte of word 0; byte 5 is bits 8-15 of word 1.
uint8_t byteOf(std::span<const uint32_t> words, size_t index) { return uint8_t(words[index / 4] >> (8 * (index % 4))); }

// ORs the byte in, so its place must still be zero; both callers start from zeroed arrays.
void putByte(std::span<uint32_t> words, size_t index, uint8_t value) {
    words[index / 4] |= uint32_t(value) << (8 * (index % 4));
}

struct Check {
    uint8_t parity = 0;
    uint8_t weighted = 0;
};

// For the bytes 03 00 00 00 00 01 the parity is 03 ^ 01 = 02 and the weighted sum is 2 x 1 + 1 x 6
// = 8.
Check checkOf(const std::array<uint8_t, kGroupData>& group) {
    Check check;
    unsigned weighted = 0;
    for (size_t i = 0; i < kGroupData; ++i) {
        check.parity = uint8_t(check.parity ^ group[i]);
        weighted += unsigned(std::popcount(unsigned(group[i]))) * unsigned(i + 1);
    }
    // The sum is at most 8 x (1+2+3+4+5+6) = 168, so the mask never cuts anything off.
    check.weighted = uint8_t(weighted & 0xFF);
    return check;
}

}  // namespace

std::array<uint32_t, 8> encodeThreeQuarters(std::span<const uint32_t, 6> data) {
    std::array<uint32_t, 8> coded{};
    for (size_t g = 0; g < kGroups; ++g) {
        std::array<uint8_t, kGroupData> group{};
        for (size_t i = 0; i < kGroupData; ++i) group[i] = byteOf(data, g * kGroupData + i);
        const Check check = checkOf(group);
        // Data advances by 6 bytes a group, coded bytes by 8: group 1 takes data bytes 6-11 to
        // coded bytes 8-13, with its checks in 14 and 15.
        for (size_t i = 0; i < kGroupData; ++i) putByte(coded, g * 8 + i, group[i]);
        putByte(coded, g * 8 + 6, check.parity);
        putByte(coded, g * 8 + 7, check.weighted);
    }
    return coded;
}

ThreeQuartersDecoded decodeThreeQuarters(std::span<const uint32_t, 8> coded) {
    ThreeQuartersDecoded decoded;
    for (size_t g = 0; g < kGroups; ++g) {
        std::array<uint8_t, kGroupData> group{};
        for (size_t i = 0; i < kGroupData; ++i) group[i] = byteOf(coded, g * 8 + i);
        const Check check = checkOf(group);
        // An all-zero group passes, as both its check bytes are 0 too.
        if (check.parity != byteOf(coded, g * 8 + 6) || check.weighted != byteOf(coded, g * 8 + 7))
            decoded.badGroups |= 1u << g;
        // The data is copied out even when the check fails; callers must look at badGroups.
        for (size_t i = 0; i < kGroupData; ++i) putByte(decoded.data, g * kGroupData + i, group[i]);
    }
    return decoded;
}

}  // namespace sim
