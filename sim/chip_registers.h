// Fills a chip's address space from its table row and its scenario.
//
// Puts the detection word, the eFuse (or OTP) words with package, revision,
// core count, MAC, coding scheme, flash encryption fields and key purposes,
// the ESP32's system date register, the ESP32-S2's USB marker, and finally
// the scenario's raw register words, and marks the eFuse window read-only.
#pragma once

#include <cstdint>

#include "sim/address_space.h"
#include "sim/chip_facts.h"
#include "sim/scenario.h"

namespace sim {

void loadChipRegisters(AddressSpace& memory, const ChipFacts& facts, const Scenario& scenario);

// The UART clock divider word the ROM has programmed for `baud`: integer
// part in bits 0-19, sixteenths in bits 20-23.
uint32_t uartClockDivider(const ChipFacts& facts, uint32_t xtalMHz, uint32_t baud);

// ESP32 system controller date register; bit 31 is chip revision bit 2.
inline constexpr uint32_t kEsp32SysconDateReg = 0x3FF6607C;
// ESP32-S2: where the ROM notes which device it downloads over (2 = USB).
inline constexpr uint32_t kEsp32S2UartDevBufNo = 0x3FFFFD14;

}  // namespace sim
