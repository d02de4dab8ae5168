// The eFuse controller's programming registers (see efuse_controller.h).
#include "sim/chip/efuse_controller.h"

#include <algorithm>
#include <stdexcept>

#include "sim/chip/efuse_three_quarters.h"

namespace sim {

namespace {

// Reads of EFUSE_CMD that still show the command after it was written.
constexpr unsigned kBusyReads = 1;
// CODING_SCHEME value of the 3/4 code.
constexpr uint32_t kThreeQuarters = 1;
// Words of data a 3/4-coded block holds (24 bytes).
constexpr size_t kThreeQuarterDataWords = 6;
// DEC_STATUS: one warning bit per group of each coded block, block 1 first.
constexpr uint32_t kGroupsPerBlock = 4;

// Word 0x50 with shift 4 and width 3 gives 5. A width of 32 skips the mask, because shifting 1u by
// 32 is undefined.
uint32_t bitsOf(const EfuseWords& words, const EfuseBitRun& run) {
    const uint32_t value = words.at(run.block).at(run.word) >> run.shift;
    return run.width >= 32 ? value : value & ((1u << run.width) - 1);
}

// An index outside 0-31 counts as a clear bit, so a block whose table entry is negative is never
// treated as protected.
bool bitSet(uint32_t value, int bit) { return bit >= 0 && bit < 32 && ((value >> bit) & 1u) != 0; }

}  // namespace

// Keeps a reference to the facts and a view of the blocks, so both must outlive the controller.
EfuseController::EfuseController(const EfuseProgramming& facts, std::span<const EfuseBlock> blocks)
    : facts_(facts), blocks_(blocks) {
    const bool perBlock = facts_.style == EfuseProgramStyle::PerBlockRegisters;
    // Later loops index these tables by block number without a bounds check, so the sizes must
    // agree here. The write-data table matters only to the per-block style.
    if (facts_.blockWriteDisable.size() != blocks_.size() || facts_.blockReadDisable.size() != blocks_.size() ||
        (perBlock && facts_.writeData.size() != blocks_.size()))
        throw std::logic_error("eFuse programming facts do not match the chip's eFuse blocks");
    // Must precede reset(), which copies afterReset_ into the live registers.
    afterReset_[facts_.conf] = facts_.confReset;
    reset();
}

bool EfuseController::inWriteData(uint32_t offset) const {
    auto within = [offset](uint32_t first, size_t words) { return offset >= first && offset < first + 4 * words; };
    if (facts_.style == EfuseProgramStyle::PerBlockRegisters) {
        for (size_t b = 0; b < blocks_.size(); ++b)
            if (within(facts_.writeData[b], blocks_[b].words)) return true;
        return false;
    }
    return within(facts_.programData, facts_.programDataWords) || within(facts_.checkValue, facts_.checkValueWords);
}

bool EfuseController::takesWrite(uint32_t offset) const {
    return offset == facts_.conf || offset == facts_.cmd || inWriteData(offset);
}

bool EfuseController::reads(uint32_t offset) const {
    // A decodeStatus of 0 means the chip has no such register; without that test, window offset 0
    // would be claimed as one.
    return takesWrite(offset) || (facts_.decodeStatus != 0 && offset == facts_.decodeStatus);
}

uint32_t EfuseController::reg(uint32_t offset) const {
    auto it = registers_.find(offset);
    return it == registers_.end() ? 0 : it->second;
}

uint32_t EfuseController::read(uint32_t offset) const {
    if (offset == facts_.cmd) {
        // Reading uses up the busy count, which is why busyReads_ is mutable: after command 2 is
        // written, the first read gives 2 and the next gives 0.
        if (busyReads_ == 0) return 0;
        --busyReads_;
        return reg(offset);
    }
    if (facts_.decodeStatus != 0 && offset == facts_.decodeStatus) return decodeWarnings_;
    return reg(offset);
}

bool EfuseController::write(uint32_t offset, uint32_t value, EfuseWords& fuses) {
    if (offset == facts_.conf) {
        registers_[offset] = value & facts_.confMask;
        return false;
    }
    if (offset != facts_.cmd) {
        registers_[offset] = value;
        return false;
    }
    const uint32_t command = value & facts_.cmdMask;
    registers_[offset] = command;
    // Set before the op code is compared, so a command that then does nothing still shows as busy
    // for one read.
    busyReads_ = command != 0 ? kBusyReads : 0;
    const uint32_t op = reg(facts_.conf) & facts_.opCodeMask;
    if ((command & facts_.programCmd) != 0 && op == facts_.programOp) {
        program(command, fuses);
        return false;
    }
    // True asks the caller to reload the read registers. Programming returns false, so newly
    // burned bits show only after a separate read command.
    return (command & facts_.readCmd) != 0 && op == facts_.readOp;
}

void EfuseController::preset(uint32_t offset, uint32_t value) {
    if (facts_.decodeStatus != 0 && offset == facts_.decodeStatus) {
        decodeWarnings_ = value;
        return;
    }
    afterReset_[offset] = value;
    registers_[offset] = value;
}

void EfuseController::reset() {
    registers_ = afterReset_;
    decodeWarnings_ = 0;
    busyReads_ = 0;
}

// Returns a mask of bits to leave alone: all ones when the whole block is write-disabled,
// otherwise the union of the matching block 0 guards, and 0 when nothing is protected.
uint32_t EfuseController::guarded(const EfuseWords& fuses, size_t block, size_t word) const {
    const uint32_t wrDis = bitsOf(fuses, facts_.writeDisable);
    if (bitSet(wrDis, facts_.blockWriteDisable[block])) return 0xFFFFFFFF;
    uint32_t mask = 0;
    if (block == 0) {
        for (const EfuseGuard& guard : facts_.block0WriteGuards)
            if (guard.word == word && bitSet(wrDis, int(guard.bit))) mask |= guard.mask;
    }
    return mask;
}

void EfuseController::program(uint32_t command, EfuseWords& fuses) {
    if (facts_.style == EfuseProgramStyle::PerBlockRegisters)
        programEveryBlock(fuses);
    else
        programNumberedBlock(command, fuses);
}

void EfuseController::programEveryBlock(EfuseWords& fuses) {
    // Guards and the coding scheme are those of the eFuses before this command.
    const EfuseWords& before = fuses;
    const bool threeQuarters = facts_.codingScheme && bitsOf(before, *facts_.codingScheme) == kThreeQuarters;
    // Burning goes into a copy, so a failed code in a later block can still discard what earlier
    // blocks gained.
    EfuseWords next = before;
    uint32_t warnings = 0;
    for (size_t b = 0; b < blocks_.size(); ++b) {
        std::vector<uint32_t> data(blocks_[b].words);
        for (size_t w = 0; w < data.size(); ++w) data[w] = reg(facts_.writeData[b] + 4 * uint32_t(w));
        // Only eight-word blocks other than block 0 take the coded path; others are ORed in
        // directly, even under the 3/4 scheme.
        if (b != 0 && threeQuarters && data.size() == 8) {
            // Coded blocks are skipped whole or not at all, since data bits do not line up with
            // the coded words that a per-word mask would apply to.
            if (guarded(before, b, 0) == 0xFFFFFFFF) continue;
            // What the block holds is its data's code; the new bits land on top of that code.
            auto coded = encodeThreeQuarters(std::span<const uint32_t, 6>(before[b].data(), kThreeQuarterDataWords));
            for (size_t w = 0; w < coded.size(); ++w) coded[w] |= data[w];
            const ThreeQuartersDecoded decoded = decodeThreeQuarters(coded);
            if (decoded.badGroups != 0) {
                // Each block has four warning bits, starting with block 1: bad groups 0b0010 in
                // block 2 shift by 4 and give 0x20.
                warnings |= decoded.badGroups << (kGroupsPerBlock * uint32_t(b - 1));
                continue;
            }
            // The eFuse words keep decoded data, not the code, so the six data words are stored
            // and the next burn encodes them again.
            for (size_t w = 0; w < kThreeQuarterDataWords; ++w) next[b][w] = decoded.data[w];
            continue;
        }
        for (size_t w = 0; w < data.size(); ++w) next[b][w] |= data[w] & ~guarded(before, b, w);
    }
    decodeWarnings_ = warnings;
    // All or nothing: one bad group in any block leaves every eFuse unchanged, including block 0.
    if (warnings == 0) fuses = std::move(next);
}

void EfuseController::programNumberedBlock(uint32_t command, EfuseWords& fuses) {
    // With a shift of 2 and a mask of 0xF, command 0x0E selects block 3. A number beyond the
    // chip's blocks burns nothing.
    const size_t block = (command >> facts_.blockNumberShift) & facts_.blockNumberMask;
    if (block >= blocks_.size()) return;
    // A copy is needed because the loop changes fuses word by word: a write-disable bit burned by
    // this command must not guard the words after it.
    const EfuseWords before = fuses;
    const size_t words = std::min<size_t>(blocks_[block].words, facts_.programDataWords);
    // ORing can only set bits, as in a real eFuse. The data registers are not cleared, so another
    // program command burns the same words again unless the host rewrites them.
    for (size_t w = 0; w < words; ++w)
        fuses[block][w] |= reg(facts_.programData + 4 * uint32_t(w)) & ~guarded(before, block, w);
}

// Works on a copy: read protection hides bits from the host, while the eFuses themselves keep
// their values. A protected block becomes all zeros; block 0 guards clear just their own mask.
EfuseWords EfuseController::readable(const EfuseWords& fuses) const {
    EfuseWords shown = fuses;
    const uint32_t rdDis = bitsOf(fuses, facts_.readDisable);
    for (size_t b = 0; b < blocks_.size(); ++b)
        if (bitSet(rdDis, facts_.blockReadDisable[b])) std::fill(shown[b].begin(), shown[b].end(), 0u);
    for (const EfuseGuard& guard : facts_.block0ReadGuards)
        if (bitSet(rdDis, int(guard.bit))) shown[0].at(guard.word) &= ~guard.mask;
    return shown;
}

}  // namespace sim
