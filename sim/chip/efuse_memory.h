// One chip's eFuse memory: its blocks of 32-bit words, the register window(s)
// the host reads them through, and, where the chip's programming is modelled,
// its eFuse controller's programming registers (efuse_controller.h).
//
// The eFuse words are the single truth about a chip's eFuses. The scenario's
// settings (efuse_fields.h) and an eFuse words file (efuse_file.h) set them
// up; burning through the controller ORs bits into them. READ_REG reads the
// read registers at every address the chip shows them at (the ESP32 at
// 0x3FF5A000 and again at 0x6001A000); as on the chips, they show the eFuses
// as of the last reload (a chip reset or the controller's read command, and
// every set-up change), with read-protected bits as 0. The controller's
// registers take the host's writes; other registers of the window (timing,
// status) keep what the chip's set-up stored and ignore the host's writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "sim/chip/address_space.h"
#include "sim/chip/chip_facts.h"
#include "sim/chip/efuse_controller.h"

namespace sim {

class EfuseMemory final : public RegisterBlock {
public:
    explicit EfuseMemory(const EfuseMap& map);

    size_t blockCount() const { return blocks_.size(); }
    size_t wordCount(size_t block) const;
    // The eFuse word itself, whatever the read registers show. Block and word
    // must exist (std::out_of_range otherwise).
    uint32_t word(size_t block, size_t index) const;
    // Setting up the chip: the eFuse word, and the read registers reloaded.
    void setWord(size_t block, size_t index, uint32_t value);

    // The chip's reset: the controller's registers as after power-on, the read
    // registers reloaded.
    void reset();

    // Maps the window at each of the chip's addresses.
    void mapInto(AddressSpace& memory);

    // The address READ_REG reads a word at, in the chip's first window.
    uint32_t address(size_t block, size_t index) const;

    uint32_t readRegister(uint32_t offset) const override;
    bool writeRegister(uint32_t offset, uint32_t value) override;
    void presetRegister(uint32_t offset, uint32_t value) override;

private:
    struct Location {
        size_t block;
        size_t index;
    };
    // The word a window offset reads, if it is a read register.
    std::optional<Location> locate(uint32_t offset) const;
    void reload();

    const EfuseMap& map_;
    EfuseWords blocks_;
    EfuseWords shown_;  // the read registers
    std::optional<EfuseController> controller_;
    std::map<uint32_t, uint32_t> otherRegisters_;
};

}  // namespace sim
