// Sizes and markers of the binary partition table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace parttable {

// Size of the binary table; a written table is always exactly this long.
inline constexpr std::size_t MAX_PARTITION_LENGTH = 0xC00;
// Flash space reserved for the table from its offset.
inline constexpr int64_t PARTITION_TABLE_SIZE = 0x1000;
// One entry of the binary table (a partition, the MD5 entry or the end marker).
inline constexpr std::size_t ENTRY_SIZE = 32;
// First half of the MD5 entry: 0xEB 0xEB and fourteen 0xFF.
inline constexpr std::array<uint8_t, 16> MD5_PARTITION_BEGIN = {0xEB, 0xEB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr int64_t MIN_PARTITION_SUBTYPE_APP_OTA = 0x10;
inline constexpr int NUM_PARTITION_SUBTYPE_APP_OTA = 16;
inline constexpr int64_t APP_TYPE = 0;
inline constexpr int64_t DATA_TYPE = 1;

}  // namespace parttable
