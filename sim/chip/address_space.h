// The chip's memory as READ_REG, WRITE_REG and RAM downloads see it.
//
// A sparse map of aligned 32-bit words: registers the scenario configured,
// RAM the host loaded, and everything else reading as 0. Ranges marked
// read-only (the detection word) ignore writes, as the hardware does.
// Register blocks with behaviour of their own (the eFuse controller) are
// mapped into one or more address windows; reads, writes and presets there
// go to the block. A mirror makes one range of addresses another name for
// a second range (the ESP32's peripherals, reached at 0x3FF4_0000 and again
// at 0x6000_0000): every access through it lands on the second range.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sim {

// A set of registers seen through address windows; offsets are from the
// start of a window and word-aligned.
class RegisterBlock {
public:
    virtual ~RegisterBlock() = default;
    virtual uint32_t readRegister(uint32_t offset) const = 0;
    // A host's write; returns whether the block took it.
    virtual bool writeRegister(uint32_t offset, uint32_t value) = 0;
    // Setting up the chip: stores the word whatever a host may do there.
    virtual void presetRegister(uint32_t offset, uint32_t value) = 0;
};

class AddressSpace {
public:
    uint32_t read(uint32_t address) const;
    // Stores a word unless the address is read-only; returns whether it did.
    bool write(uint32_t address, uint32_t value);
    // Stores a word even where the host may not write (setting up the chip).
    void preset(uint32_t address, uint32_t value);
    // Byte-wise store, as a RAM download writes. Bytes that land in a mapped
    // register window are dropped.
    void writeBytes(uint32_t address, std::span<const uint8_t> bytes);

    void markReadOnly(uint32_t start, uint32_t bytes);
    bool isReadOnly(uint32_t address) const;

    // Maps `block` at [start, start + bytes). The block must outlive this
    // address space's use; windows must not overlap.
    void map(uint32_t start, uint32_t bytes, RegisterBlock& block);

    // Makes [start, start + bytes) another name for [target, target + bytes).
    void mirror(uint32_t start, uint32_t bytes, uint32_t target);
    // The address an access lands on: through a mirror, its target.
    uint32_t canonical(uint32_t address) const;

private:
    struct Window {
        uint32_t start;
        uint32_t end;  // exclusive
        RegisterBlock* block;
    };
    const Window* windowAt(uint32_t address) const;

    std::unordered_map<uint32_t, uint32_t> words_;
    std::vector<std::pair<uint32_t, uint32_t>> readOnly_;  // [start, end)
    std::vector<Window> windows_;
    struct Mirror {
        uint32_t start;
        uint32_t end;  // exclusive
        uint32_t target;
    };
    std::vector<Mirror> mirrors_;
};

}  // namespace sim
