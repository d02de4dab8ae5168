// A chip's eFuse words, their read windows and programming (see efuse_memory.h).
#include "sim/chip/efuse_memory.h"

#include <stdexcept>
#include <string>

namespace sim {

// Keeps a reference to the map, which must outlive this object. The reload comes last because it
// needs both the sized blocks and the controller, if there is one.
EfuseMemory::EfuseMemory(const EfuseMap& map) : map_(map) {
    for (const auto& block : map_.blocks) blocks_.emplace_back(block.words, 0u);
    if (map_.programming != nullptr) controller_.emplace(*map_.programming, map_.blocks);
    reload();
}

size_t EfuseMemory::wordCount(size_t block) const { return blocks_.at(block).size(); }

uint32_t EfuseMemory::word(size_t block, size_t index) const { return blocks_.at(block).at(index); }

// Replaces the whole word, so unlike burning it can also clear bits.
void EfuseMemory::setWord(size_t block, size_t index, uint32_t value) {
    blocks_.at(block).at(index) = value;
    reload();
}

// Leaves the eFuse words and the stored other registers as they are.
void EfuseMemory::reset() {
    if (controller_) controller_->reset();
    reload();
}

// Without a controller nothing is hidden: the read registers are a plain copy of the words.
void EfuseMemory::reload() { shown_ = controller_ ? controller_->readable(blocks_) : blocks_; }

void EfuseMemory::mapInto(AddressSpace& memory) {
    for (uint32_t window : map_.windows) memory.map(window, map_.windowBytes, *this);
}

uint32_t EfuseMemory::address(size_t block, size_t index) const {
    // wordCount throws for a block that does not exist, so the unchecked indexing below stays in
    // range.
    if (index >= wordCount(block)) throw std::out_of_range("eFuse word " + std::to_string(index));
    return map_.windows.front() + map_.blocks[block].offset + 4 * uint32_t(index);
}

std::optional<EfuseMemory::Location> EfuseMemory::locate(uint32_t offset) const {
    for (size_t b = 0; b < blocks_.size(); ++b) {
        const EfuseBlock& layout = map_.blocks[b];
        // The end is exclusive. An unaligned offset falls to the word that contains it: 6 bytes
        // into a block gives index 1.
        if (offset >= layout.offset && offset < layout.offset + 4 * layout.words)
            return Location{b, (offset - layout.offset) / 4};
    }
    return std::nullopt;
}

uint32_t EfuseMemory::readRegister(uint32_t offset) const {
    // Reads the snapshot, not blocks_, so a change to the words shows only after a reload. An
    // offset that nobody claims and nobody preset reads as 0.
    if (auto at = locate(offset)) return shown_[at->block][at->index];
    if (controller_ && controller_->reads(offset)) return controller_->read(offset);
    auto it = otherRegisters_.find(offset);
    return it == otherRegisters_.end() ? 0 : it->second;
}

bool EfuseMemory::writeRegister(uint32_t offset, uint32_t value) {
    if (!controller_ || !controller_->takesWrite(offset)) return false;  // read registers and the rest: read-only
    // The controller gets the real words to change; its result decides whether the snapshot is
    // renewed.
    if (controller_->write(offset, value, blocks_)) reload();
    return true;
}

void EfuseMemory::presetRegister(uint32_t offset, uint32_t value) {
    if (auto at = locate(offset))
        setWord(at->block, at->index, value);
    else if (controller_ && controller_->reads(offset))
        controller_->preset(offset, value);
    else
        otherRegisters_[offset] = value;
}

}  // namespace sim
