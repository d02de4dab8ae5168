// The scenario's eFuse settings, by meaning, written into a chip's eFuse
// words: MAC (with the ESP32's CRC-8 of it), package, revision, core count,
// rated frequency, calibration, coding scheme, flash encryption fields and key
// purposes, each where the chip keeps it. Raw words from the scenario (an
// eFuse words file) go on top.
#pragma once

#include <cstdint>
#include <span>

#include "sim/chip/chip_facts.h"
#include "sim/chip/efuse_memory.h"
#include "sim/chip/scenario.h"

namespace sim {

// CRC-8 with the reflected polynomial 0x8C (x^8 + x^5 + x^4 + 1), initial
// value 0 and no final XOR, over the bytes in order: the check the ESP32
// burns next to its factory MAC (block 0 word 2 bits 16-23), over the six MAC
// bytes first byte first. Eight lines of bit arithmetic; none of the
// project's libraries offers a CRC-8.
uint8_t macCrc8(std::span<const uint8_t> bytes);

// Writes every field of scenario.efuse into the chip's words, then the raw
// scenario.efuseWords. Throws ScenarioError for a raw word outside the
// chip's blocks.
void writeEfuses(EfuseMemory& efuse, const ChipFacts& facts, const Scenario& scenario);

}  // namespace sim
