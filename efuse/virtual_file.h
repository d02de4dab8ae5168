// The file that keeps a virtual chip's eFuse memory (--path-efuse-file).
//
// Layout (integers little-endian):
//   "RWEFUSE1"                      8 bytes
//   name length n (1-32), name      the chip's CHIP_NAME
//   block count                     1 byte
//   per block: index, word count, the words (4 bytes each)
//   CRC-32 (IEEE 802.3) of everything before it
// A file that is cut short, too long, altered, or made for another chip or
// another block layout is refused with a message that says what is wrong.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "efuse/efuse_defs.h"
#include "loader/errors.h"

namespace efuse {

// A virtual eFuse file that cannot be used.
class VirtualFileError : public loader::FatalError {
public:
    using loader::FatalError::FatalError;
};

inline constexpr size_t kMaxVirtualFileSize = 4096;

std::vector<uint8_t> encodeVirtualFile(const ChipDefs& chip, const std::vector<std::vector<uint32_t>>& blocks);
// The words of every block (in the order of chip.blocks). `path` names the
// file in messages.
std::vector<std::vector<uint32_t>> decodeVirtualFile(std::span<const uint8_t> bytes, const ChipDefs& chip,
                                                     const std::string& path);

}  // namespace efuse
