// The virtual chip of --virt (see emulate_controller.h).
#include "efuse/emulate_controller.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "efuse/bits.h"
#include "efuse/coding.h"
#include "efuse/virtual_file.h"
#include "support/atomic_file.h"
#include "support/regular_file.h"

namespace efuse {

namespace {

// The file's bytes, or nothing when there is no file.
// The file's bytes, or nothing when there is no file. A FIFO, a device or a
// folder is refused before anything is read; more than an eFuse file can
// hold is read only far enough to tell.
std::optional<std::vector<uint8_t>> readFile(const std::string& path) {
    std::optional<std::string> bytes;
    try {
        // symlink_status looks at the link itself, so a dangling link does not count as a missing
        // file and cannot quietly start a blank chip.
        if (!std::filesystem::exists(std::filesystem::symlink_status(path))) return std::nullopt;
        bytes = support::readRegularFileHead(path, kMaxVirtualFileSize + 1);
    } catch (const support::RegularFileError& e) {
        throw VirtualFileError(fmt::format("Cannot read the virtual eFuse file '{}': {}", path, e.reason()));
    } catch (const std::filesystem::filesystem_error& e) {
        throw VirtualFileError(fmt::format("Cannot read the virtual eFuse file '{}': {}", path, e.code().message()));
    }
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

// A bit number of -1 means there is no such protect bit; testing it first also keeps the shift
// from getting a negative count.
bool bitSet(uint32_t mask, int bit) {
    return bit >= 0 && ((mask >> bit) & 1u) != 0;
}

}  // namespace

EmulateEfuseController::EmulateEfuseController(const ChipDefs& chip, std::optional<std::string> efuseFile, bool debug,
                                               support::OutputSink& sink, std::optional<DroppedWord> droppedWord)
    : chip_(chip), file_(std::move(efuseFile)), debug_(debug), sink_(sink), droppedWord_(droppedWord) {
    // blocks_ runs parallel to chip_.blocks, one entry per block at the same position. The zeros
    // remain when there is no file; otherwise the decoded contents replace them.
    for (const BlockDef& block : chip_.blocks) blocks_.emplace_back(block.words, 0u);
    if (file_) {
        if (auto bytes = readFile(*file_)) blocks_ = decodeVirtualFile(*bytes, chip_, *file_);
    }
}

// The position comes from the block's address, so the reference must be to an element of
// chip_.blocks itself, never to a copy.
std::vector<uint32_t>& EmulateEfuseController::words(const BlockDef& block) {
    return blocks_[size_t(&block - chip_.blocks.data())];
}

// Looks only in the first entry of blocks_, so it suits block 0 fields alone. It reads the memory
// directly, past any read protection, and gives 0 for a name the chip lacks.
uint32_t EmulateEfuseController::field(std::string_view name) const {
    const FieldDef* def = chip_.findField(name);
    if (def == nullptr) return 0;
    return uint32_t(toNumber(getBits(blocks_[0], def->firstBit(), def->width)));
}

uint32_t EmulateEfuseController::read_reg(uint32_t address) {
    for (const BlockDef& block : chip_.blocks) {
        const uint32_t first = chip_.readAddress(block, 0);
        // With a block starting at base + 0x20, address base + 0x28 is word (0x28 - 0x20) / 4 = 2.
        // An unaligned address matches no block and falls through to the plain registers.
        if (address >= first && address < first + 4u * block.words && (address - first) % 4 == 0) {
            if (bitSet(field("RD_DIS"), block.readProtectBit)) return 0;
            return words(block)[(address - first) / 4];
        }
    }
    if (address == chip_.base + chip_.program.cmd) return 0;  // every command finishes at once
    auto found = registers_.find(address);
    return found == registers_.end() ? 0 : found->second;
}

void EmulateEfuseController::write_reg(uint32_t address, uint32_t value) {
    if (debug_) sink_.outLine(fmt::format("virtual eFuse controller: write 0x{:08x} = 0x{:08x}", address, value));
    const ProgramDef& p = chip_.program;
    if (address == chip_.base + p.cmd) {
        // The op code must already be in the conf register when the command arrives; one never
        // written counts as 0. The command itself is not stored, and one that does not program has
        // no effect.
        const uint32_t op = registers_[chip_.base + p.conf];
        if ((value & p.programCmd) != 0 && op == p.programOp) program(value);
        return;
    }
    // A value written to a block's read register lands here too, but read_reg finds the block
    // first, so the eFuse memory changes only through programming.
    registers_[address] = value;
}

// The bits of a word that set WR_DIS bits protect from programming.
uint32_t EmulateEfuseController::protectedMask(const BlockDef& block, unsigned word) const {
    const uint32_t wrDis = field("WR_DIS");
    if (bitSet(wrDis, block.writeProtectBit)) return 0xFFFFFFFF;
    uint32_t mask = 0;
    for (const FieldDef& def : chip_.fields) {
        if (def.block != block.index || !bitSet(wrDis, def.writeProtectBit)) continue;
        // Going bit by bit handles fields that cross words: one starting at bit 30 with width 4
        // covers bits 30 and 31 of its first word and bits 0 and 1 of the next.
        for (unsigned i = 0; i < def.width; ++i) {
            const unsigned n = def.firstBit() + i;
            if (n / 32 == word) mask |= 1u << (n % 32);
        }
    }
    return mask;
}

void EmulateEfuseController::programBlock(const BlockDef& block, std::vector<uint32_t> data) {
    auto& target = words(block);
    for (unsigned w = 0; w < block.words; ++w) {
        if (droppedWord_ && droppedWord_->block == block.index && droppedWord_->word == w) continue;
        // OR keeps bits that are already set, since a fuse cannot be cleared. With target 0x4,
        // data 0x3 and protected mask 0x1, only bit 1 is added, giving 0x6.
        target[w] |= data[w] & ~protectedMask(block, w);
    }
}

void EmulateEfuseController::program(uint32_t command) {
    const ProgramDef& p = chip_.program;
    auto reg = [&](uint32_t offset) {
        auto found = registers_.find(chip_.base + offset);
        return found == registers_.end() ? 0u : found->second;
    };
    // All writes are collected before any is applied, so a refusal below leaves every block and
    // the file as they were.
    std::vector<std::pair<const BlockDef*, std::vector<uint32_t>>> writes;
    if (chip_.style == ProgramStyle::Esp32) {
        // Read before anything is programmed, so a burn that changes CODING_SCHEME is itself still
        // decoded under the old scheme.
        const CodingScheme coding = codingSchemeFromValue(field("CODING_SCHEME"));
        for (const BlockDef& block : chip_.blocks) {
            std::vector<uint32_t> data(block.words);
            bool any = false;
            for (unsigned w = 0; w < block.words; ++w) {
                data[w] = reg(uint32_t(block.writeOffset) + 4 * w);
                any = any || data[w] != 0;
            }
            if (!any) continue;
            if (block.index != 0 && coding == CodingScheme::ThreeQuarters) {
                std::array<uint32_t, 8> coded{};
                // Takes exactly eight words, so a block under this scheme must have at least that
                // many.
                std::copy_n(data.begin(), 8, coded.begin());
                auto decoded = decodeThreeQuarters(coded);
                if (!decoded) {
                    throw loader::FatalError(fmt::format(
                        "The virtual chip refuses to program {}: its 3/4 code does not match its data", block.name));
                }
                // The memory holds decoded data: 192 bits fill words 0 to 5, and the cleared words
                // 6 and 7 add nothing when ORed in.
                std::fill(data.begin(), data.end(), 0u);
                setBits(data, 0, 192, *decoded);
            }
            writes.emplace_back(&block, std::move(data));
        }
    } else {
        // With a blockShift of 2, command 0x0E gives (0x0E >> 2) & 0xF = 3. The mask lets through
        // numbers up to 15, hence the null check that follows.
        const unsigned index = p.blockShift < 0 ? 0 : (command >> p.blockShift) & 0xF;
        const BlockDef* block = chip_.block(index);
        if (block == nullptr) return;
        std::vector<uint32_t> data(block->words);
        for (unsigned w = 0; w < block->words; ++w) data[w] = reg(uint32_t(p.data) + 4 * w);
        writes.emplace_back(block, std::move(data));
    }
    // The write registers are not cleared afterwards, so a caller must overwrite them before the
    // next programming or the same bits are sent again.
    for (auto& [block, data] : writes) programBlock(*block, std::move(data));
    save();
}

void EmulateEfuseController::save() const {
    // Without a file the eFuse memory lasts only as long as this object.
    if (!file_) return;
    const auto bytes = encodeVirtualFile(chip_, blocks_);
    support::writeFileAtomically(*file_, std::span<const uint8_t>(bytes));
}

}  // namespace efuse
