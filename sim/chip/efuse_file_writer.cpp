// Writing an eFuse words file (see efuse_file_writer.h).
#include "sim/chip/efuse_file_writer.h"

#include <stdexcept>

#include "support/atomic_file.h"

namespace sim {

namespace {

std::string hexWord(uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    // Goes from the top four bits down to the lowest, without skipping leading zeros, so every
    // value has eight digits: 0xC00 becomes 0x00000C00.
    for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
    return text;
}

}  // namespace

std::string formatEfuseWords(const ChipFacts& facts, const std::vector<std::vector<uint32_t>>& words) {
    const auto& blocks = facts.efuse.blocks;
    if (words.size() != blocks.size()) throw std::invalid_argument("eFuse words do not match the chip's blocks");
    std::string text = "# eFuse words of a simulated " + std::string(facts.name) +
                       ", saved by romsim: BLOCK WORD VALUE\n";
    for (size_t b = 0; b < blocks.size(); ++b) {
        // Checked block by block before the words are used; a mismatch in a later block throws
        // away the text built so far.
        if (words[b].size() != blocks[b].words)
            throw std::invalid_argument("eFuse block " + std::to_string(b) + " does not match the chip's layout");
        text += "\n";
        for (size_t w = 0; w < words[b].size(); ++w)
            text += std::to_string(b) + " " + std::to_string(w) + " " + hexWord(words[b][w]) + "\n";
    }
    return text;
}

void writeEfuseFile(const std::string& path, const ChipFacts& facts, const std::vector<std::vector<uint32_t>>& words) {
    try {
        // The text is complete before the write starts, so a layout mismatch leaves the file
        // untouched. Its std::invalid_argument is not caught here and reaches the caller
        // unchanged; only write failures are translated.
        support::writeFileAtomically(path, std::string_view(formatEfuseWords(facts, words)));
    } catch (const support::FileWriteError& error) {
        throw EfuseFileWriteError(error.what());
    }
}

}  // namespace sim
