// The UART clock divider register of a simulated chip, as the host reads it.
//
// Two ways the register gets its value: software programs it for a rate
// (the ROM printing its boot text, the loader after CHANGE_BAUDRATE, the
// application), or the ROM's rate detection measures the host's first bytes
// after a reset into the loader. Both are packed into the chip's own fields:
// the integer part, the fraction in sixteenths where the chip has one, and
// reserved bits that read as 0 (chip_facts.h, ClockDividerLayout).
#pragma once

#include <cstdint>

#include "sim/chip/chip_facts.h"

namespace sim {

// The UART's clock: a multiple of the crystal, or a fixed clock.
uint64_t uartClockHz(const ChipFacts& facts, uint32_t xtalMHz);

// The divider programmed for `baud`: clock / baud, cut to the chip's fields.
uint32_t programmedClockDivider(const ChipFacts& facts, uint32_t xtalMHz, uint32_t baud);

// The divider the ROM's rate detection leaves for a host at `baud`. Modelled
// as the mean of the shortest low and high pulses it counted in UART clock
// cycles: low = clock / baud rounded up, high one cycle longer. This gives
// what real chips show at 115200 baud: 0x0080015C on an ESP32 with a 40 MHz
// crystal (348.5), 0x000001C4 on an ESP8266 with a 26 MHz crystal (452, no
// fraction field).
uint32_t measuredClockDivider(const ChipFacts& facts, uint32_t xtalMHz, uint32_t baud);

// A divider in sixteenths packed into the chip's fields.
uint32_t packClockDivider(const ChipFacts& facts, uint64_t sixteenths);

}  // namespace sim
