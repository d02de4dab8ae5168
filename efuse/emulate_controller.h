// EmulateEfuseController: the virtual chip of --virt.
//
// It answers register reads and writes at the chip's eFuse addresses as the
// chip's eFuse controller does, so reading and burning run through the same
// code as against a board:
//   - the read registers give the blocks' words (zero for a block whose
//     read-protect bit is set);
//   - the write-data registers (ESP32: BLKn_WDATA*; the others: PGM_DATA*
//     and PGM_CHECK_VALUE*) keep what is written;
//   - writing EFUSE_CMD with the programming bit while EFUSE_CONF holds the
//     programming op code ORs the write data into the block(s) (the ESP32:
//     every block at once, 3/4-coded blocks decoded first; the others: the
//     block numbered in EFUSE_CMD), leaving bits alone that a set WR_DIS bit
//     protects; EFUSE_CMD then reads 0 at once;
//   - the read command (with the read op code) has nothing to reload.
// Its eFuse memory lives in the file given (written atomically after every
// programming); a missing file starts blank, a damaged one is refused.
//
// For tests of the burn's read-back it can be given a faulty word: one word
// of one block whose programming it drops, as a chip whose fuses do not take.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "efuse/connection.h"
#include "efuse/efuse_defs.h"

namespace efuse {

// A word of the eFuse memory that programming leaves as it was.
struct DroppedWord {
    unsigned block;  // the block's index (BLOCK0 is 0)
    unsigned word;
};

class EmulateEfuseController final : public Connection {
public:
    // Throws VirtualFileError for a file that cannot be read or is damaged.
    EmulateEfuseController(const ChipDefs& chip, std::optional<std::string> efuseFile, bool debug,
                           support::OutputSink& sink, std::optional<DroppedWord> droppedWord = std::nullopt);

    std::string CHIP_NAME() const override { return std::string(chip_.chipName); }
    uint32_t read_reg(uint32_t address) override;
    void write_reg(uint32_t address, uint32_t value) override;
    void wait(double) override {}
    support::OutputSink& sink() const override { return sink_; }

    const ChipDefs& chip() const { return chip_; }
    // The eFuse memory (in the order of chip.blocks).
    const std::vector<std::vector<uint32_t>>& blocks() const { return blocks_; }

private:
    void program(uint32_t command);
    void programBlock(const BlockDef& block, std::vector<uint32_t> data);
    uint32_t protectedMask(const BlockDef& block, unsigned word) const;
    std::vector<uint32_t>& words(const BlockDef& block);
    uint32_t field(std::string_view name) const;
    void save() const;

    const ChipDefs& chip_;
    std::optional<std::string> file_;
    bool debug_;
    support::OutputSink& sink_;
    std::optional<DroppedWord> droppedWord_;
    std::vector<std::vector<uint32_t>> blocks_;
    std::map<uint32_t, uint32_t> registers_;  // write-data registers and EFUSE_CONF, by address
};

}  // namespace efuse
