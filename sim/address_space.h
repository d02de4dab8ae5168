// The chip's memory as READ_REG, WRITE_REG and RAM downloads see it.
//
// A sparse map of aligned 32-bit words: registers the scenario configured,
// RAM the host loaded, and everything else reading as 0. Ranges marked
// read-only (eFuse words, the detection word) ignore writes, as the hardware
// does.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sim {

class AddressSpace {
public:
    uint32_t read(uint32_t address) const;
    // Stores a word unless the address is read-only; returns whether it did.
    bool write(uint32_t address, uint32_t value);
    // Stores a word even where the host may not write (setting up the chip).
    void preset(uint32_t address, uint32_t value);
    // Byte-wise store, as a RAM download writes.
    void writeBytes(uint32_t address, std::span<const uint8_t> bytes);

    void markReadOnly(uint32_t start, uint32_t bytes);
    bool isReadOnly(uint32_t address) const;

private:
    std::unordered_map<uint32_t, uint32_t> words_;
    std::vector<std::pair<uint32_t, uint32_t>> readOnly_;  // [start, end)
};

}  // namespace sim
