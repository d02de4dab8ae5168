// The chip's sparse word memory (see address_space.h).
#include "sim/chip/address_space.h"

namespace sim {

namespace {
// Clears the two low bits, so 0x3FF40016 becomes 0x3FF40014. Each key of words_ goes through here;
// otherwise one word could end up under several keys.
uint32_t aligned(uint32_t address) { return address & ~3u; }
}  // namespace

// The pointer goes into windows_ and holds only until the next map() adds an entry.
const AddressSpace::Window* AddressSpace::windowAt(uint32_t address) const {
    for (const auto& window : windows_)
        if (address >= window.start && address < window.end) return &window;
    return nullptr;
}

// Follows one mirror only: with 0x60000000 mirrored onto 0x3FF40000, 0x60000078 gives 0x3FF40078,
// which is not looked up again.
uint32_t AddressSpace::canonical(uint32_t address) const {
    for (const auto& m : mirrors_)
        if (address >= m.start && address < m.end) return m.target + (address - m.start);
    return address;
}

void AddressSpace::mirror(uint32_t start, uint32_t bytes, uint32_t target) {
    mirrors_.push_back({start, start + bytes, target});
}

uint32_t AddressSpace::read(uint32_t address) const {
    address = canonical(address);
    if (const Window* window = windowAt(address)) return window->block->readRegister(aligned(address - window->start));
    auto it = words_.find(aligned(address));
    return it == words_.end() ? 0 : it->second;
}

bool AddressSpace::write(uint32_t address, uint32_t value) {
    address = canonical(address);
    if (const Window* window = windowAt(address))
        return window->block->writeRegister(aligned(address - window->start), value);
    // Tested after the windows, so a mapped block alone decides which of its registers take a
    // write.
    if (isReadOnly(address)) return false;
    words_[aligned(address)] = value;
    return true;
}

void AddressSpace::preset(uint32_t address, uint32_t value) {
    address = canonical(address);
    if (const Window* window = windowAt(address))
        return window->block->presetRegister(aligned(address - window->start), value);
    words_[aligned(address)] = value;
}

void AddressSpace::writeBytes(uint32_t address, std::span<const uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Translated byte by byte, since a download may run across the edge of a mirror or window.
        const uint32_t at = canonical(address + uint32_t(i));
        if (windowAt(at) != nullptr) continue;
        // Little-endian: a byte for an address ending in 2 gets shift 16 and replaces bits 16-23,
        // leaving the word's other three bytes as they were.
        const uint32_t shift = (at & 3u) * 8;
        uint32_t& word = words_[aligned(at)];
        word = (word & ~(0xFFu << shift)) | uint32_t(bytes[i]) << shift;
    }
}

void AddressSpace::markReadOnly(uint32_t start, uint32_t bytes) { readOnly_.emplace_back(start, start + bytes); }

// The address is translated but the stored ranges are not, so markReadOnly() needs addresses on
// the target side of a mirror.
bool AddressSpace::isReadOnly(uint32_t address) const {
    address = canonical(address);
    for (const auto& [start, end] : readOnly_)
        if (address >= start && address < end) return true;
    return false;
}

void AddressSpace::map(uint32_t start, uint32_t bytes, RegisterBlock& block) {
    windows_.push_back({start, start + bytes, &block});
}

}  // namespace sim
