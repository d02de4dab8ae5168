// How a chip's eFuse controller burns eFuses: one table row per controller
// design, which chip_facts.cpp hangs on each chip's eFuse map.
//
// A row names the registers a host drives (the write-data registers,
// EFUSE_CONF with its op codes, EFUSE_CMD with its command bits), where the
// write-disable (WR_DIS) and read-disable (RD_DIS) words sit in block 0 and
// which bits each of their bits guards, and, on the ESP32, where block 0 keeps
// the coding scheme of blocks 1-3. Offsets are from the start of the eFuse
// window; blocks and words count as in the chip's EfuseMap.
//
// These are the simulator's own statement of the chips' documentation (the
// register files in chipdata/svd and the reference manuals' tables of block-0
// parameters), kept apart from the eFuse tool's tables on purpose: the
// simulated chip stands in for the hardware the tool is tested against.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace sim {

enum class EfuseProgramStyle {
    // The ESP32: write-data registers of its own for every block
    // (BLK0_WDATA0-6, BLKn_WDATA0-7); one programming command burns them all.
    PerBlockRegisters,
    // The ESP32-S2, ESP32-S3 and ESP32-C3: one set of programming registers
    // (PGM_DATA0-7, PGM_CHECK_VALUE0-2); a programming command burns the
    // block whose number EFUSE_CMD carries.
    SharedRegisters,
};

// A run of bits in one word of an eFuse block.
struct EfuseBitRun {
    uint32_t block;
    uint32_t word;
    uint32_t shift;
    uint32_t width;
};

// The bits of one block-0 word that one bit of WR_DIS (or RD_DIS) guards.
struct EfuseGuard {
    uint32_t bit;
    uint32_t word;
    uint32_t mask;
};

struct EfuseProgramming {
    EfuseProgramStyle style;

    uint32_t conf;       // EFUSE_CONF
    uint32_t confMask;   // its defined bits
    uint32_t confReset;  // its value after a reset
    uint32_t opCodeMask; // the OP_CODE field within it
    uint32_t programOp;  // OP_CODE that lets EFUSE_CMD program
    uint32_t readOp;     // OP_CODE that lets EFUSE_CMD reload the read registers
    uint32_t cmd;        // EFUSE_CMD
    uint32_t cmdMask;    // its defined bits
    uint32_t readCmd;    // READ_CMD bit
    uint32_t programCmd; // PGM_CMD bit
    uint32_t blockNumberShift;  // SharedRegisters: BLK_NUM field of EFUSE_CMD
    uint32_t blockNumberMask;

    // PerBlockRegisters: the first write-data register of each block (its
    // words follow at +4 each).
    std::span<const uint32_t> writeData;
    // SharedRegisters: the programming data and check-code registers.
    uint32_t programData;
    uint32_t programDataWords;
    uint32_t checkValue;
    uint32_t checkValueWords;

    // ESP32: DEC_STATUS, the 3/4 decoding warnings (0: the chip has none).
    uint32_t decodeStatus;

    EfuseBitRun writeDisable;  // WR_DIS
    EfuseBitRun readDisable;   // RD_DIS
    // Per block: the WR_DIS bit that guards the whole block, or -1.
    std::span<const int8_t> blockWriteDisable;
    // Per block: the RD_DIS bit that makes the whole block read as 0, or -1.
    std::span<const int8_t> blockReadDisable;
    // Block-0 bits guarded field by field.
    std::span<const EfuseGuard> block0WriteGuards;
    std::span<const EfuseGuard> block0ReadGuards;

    // ESP32: CODING_SCHEME, how blocks 1-3 are coded (1: 3/4).
    std::optional<EfuseBitRun> codingScheme;
};

extern const EfuseProgramming kEsp32EfuseProgramming;
extern const EfuseProgramming kEsp32S2EfuseProgramming;
// The ESP32-S3 betas are taken to have the production ESP32-S3's eFuse
// controller and block-0 layout (at their own base address).
extern const EfuseProgramming kEsp32S3EfuseProgramming;
extern const EfuseProgramming kEsp32C3EfuseProgramming;

}  // namespace sim
