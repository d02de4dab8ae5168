// Writing a chip's eFuse words as an eFuse words file (the format of
// efuse_file.h), so that romsim can keep what was burned.
//
// Every word of every block is written, zeros too: read back, the file gives
// exactly these eFuses whatever else romsim is told about them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/chip/chip_facts.h"
#include "support/errors.h"

namespace sim {

// The file's text for `words` (block by block, in the chip's layout).
// std::invalid_argument when the words do not have the chip's layout.
std::string formatEfuseWords(const ChipFacts& facts, const std::vector<std::vector<uint32_t>>& words);

// An eFuse words file that could not be saved (exit status 1 in romsim, as
// its other failures); the message names the file and the reason.
class EfuseFileWriteError : public support::ToolError {
public:
    using support::ToolError::ToolError;
    std::string_view kind() const override { return "eFuse file not saved"; }
};

// Replaces the file at `path` at once (support/atomic_file.h), or leaves it
// as it was and throws EfuseFileWriteError.
void writeEfuseFile(const std::string& path, const ChipFacts& facts, const std::vector<std::vector<uint32_t>>& words);

}  // namespace sim
