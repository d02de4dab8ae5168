// The programming side of a chip's eFuse controller: the registers a host
// drives with WRITE_REG to burn eFuses and to reload the read registers
// (efuse_programming.h gives each chip's registers and rules).
//
// The write-data registers and EFUSE_CONF keep what the host writes. Writing
// EFUSE_CMD runs its command at once if EFUSE_CONF holds the command's op
// code (otherwise it does nothing):
//   - programming ORs the write data into the eFuses: on the ESP32 every
//     block from its own write registers, 3/4-coded blocks 1-3 checked and
//     decoded first; on the newer chips the block numbered in EFUSE_CMD from
//     PGM_DATA0-7. Bits guarded by a set WR_DIS bit stay as they are. If a
//     3/4 code does not check, nothing at all is burned and DEC_STATUS flags
//     the failing groups;
//   - reloading makes the eFuse memory copy the eFuses into its read
//     registers (readable() says what they show: read-protected bits as 0).
// EFUSE_CMD then reads back its command bits once, as a controller still
// busy, and 0 from then on. A chip reset puts every register back.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "sim/chip/chip_facts.h"
#include "sim/chip/efuse_programming.h"

namespace sim {

// A chip's eFuse words, block by block.
using EfuseWords = std::vector<std::vector<uint32_t>>;

class EfuseController {
public:
    // `blocks` is the chip's block layout; std::logic_error when the facts do
    // not describe as many blocks.
    EfuseController(const EfuseProgramming& facts, std::span<const EfuseBlock> blocks);

    // Whether a window offset is one of its registers: for reading, and for a
    // host's writes (DEC_STATUS is read-only).
    bool reads(uint32_t offset) const;
    bool takesWrite(uint32_t offset) const;

    uint32_t read(uint32_t offset) const;
    // A host's write to one of its registers; programming changes `fuses`.
    // Returns whether the read registers are to be reloaded now.
    bool write(uint32_t offset, uint32_t value, EfuseWords& fuses);
    // Setting up the chip: the register holds `value`, also after a reset.
    void preset(uint32_t offset, uint32_t value);
    void reset();

    // What the read registers show of `fuses`.
    EfuseWords readable(const EfuseWords& fuses) const;

private:
    uint32_t reg(uint32_t offset) const;
    void program(uint32_t command, EfuseWords& fuses);
    void programEveryBlock(EfuseWords& fuses);
    void programNumberedBlock(uint32_t command, EfuseWords& fuses);
    // The bits of a word that set WR_DIS bits keep from being burned.
    uint32_t guarded(const EfuseWords& fuses, size_t block, size_t word) const;
    bool inWriteData(uint32_t offset) const;

    const EfuseProgramming& facts_;
    std::span<const EfuseBlock> blocks_;
    std::map<uint32_t, uint32_t> afterReset_;
    std::map<uint32_t, uint32_t> registers_;
    uint32_t decodeWarnings_ = 0;
    mutable unsigned busyReads_ = 0;
};

}  // namespace sim
