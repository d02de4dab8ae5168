// Fills a chip's address space from its table row and its scenario.
//
// Sets up the ESP32's peripheral mirror, maps the chip's eFuse memory at its
// read windows, puts the registers' reset values and what the ROM sets at
// start, writes the scenario's eFuse settings and raw eFuse words; puts the
// detection word, the ESP32's system date register, the ESP32-S2's USB
// marker, and finally the scenario's raw register words.
#pragma once

#include <cstdint>

#include "sim/chip/address_space.h"
#include "sim/chip/chip_facts.h"
#include "sim/chip/efuse_memory.h"
#include "sim/chip/scenario.h"

namespace sim {

// Throws ScenarioError when the scenario's raw eFuse words do not fit the chip.
void loadChipRegisters(AddressSpace& memory, EfuseMemory& efuse, const ChipFacts& facts, const Scenario& scenario);

// ESP32 system controller date register; bit 31 is chip revision bit 2.
inline constexpr uint32_t kEsp32SysconDateReg = 0x3FF6607C;
// ESP32-S2: where the ROM notes which device it downloads over (2 = USB).
inline constexpr uint32_t kEsp32S2UartDevBufNo = 0x3FFFFD14;

}  // namespace sim
