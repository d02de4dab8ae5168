// Key purposes of the eFuse key blocks that decide whether a flash
// encryption key is present.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace loader {

inline constexpr uint32_t KEY_PURPOSE_XTS_AES_256_KEY_1 = 2;
inline constexpr uint32_t KEY_PURPOSE_XTS_AES_256_KEY_2 = 3;
inline constexpr uint32_t KEY_PURPOSE_XTS_AES_128_KEY = 4;

inline bool hasPurpose(const std::array<uint32_t, 6>& purposes, uint32_t purpose) {
    return std::find(purposes.begin(), purposes.end(), purpose) != purposes.end();
}

// An XTS-AES-128 key, or both halves of an XTS-AES-256 key.
inline bool hasXtsAesKey(const std::array<uint32_t, 6>& purposes) {
    if (hasPurpose(purposes, KEY_PURPOSE_XTS_AES_128_KEY)) return true;
    return hasPurpose(purposes, KEY_PURPOSE_XTS_AES_256_KEY_1) && hasPurpose(purposes, KEY_PURPOSE_XTS_AES_256_KEY_2);
}

}  // namespace loader
