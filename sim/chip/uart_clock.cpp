// The UART clock divider register (see uart_clock.h).
#include "sim/chip/uart_clock.h"

namespace sim {

// Rate and crystal become a clock in Hz, then a divider counted in sixteenths, which
// packClockDivider splits into register fields; a rate of 0 yields 0 instead of a division by
// zero.
uint64_t uartClockHz(const ChipFacts& facts, uint32_t xtalMHz) {
    const uint64_t mhz = facts.uartClockPerXtal != 0 ? uint64_t(xtalMHz) * facts.uartClockPerXtal
                                                     : uint64_t(facts.fixedUartClockMHz);
    return mhz * 1'000'000;
}

uint32_t packClockDivider(const ChipFacts& facts, uint64_t sixteenths) {
    const ClockDividerLayout& layout = facts.clockDivider;
    const uint64_t integerMask = (uint64_t(1) << layout.integerBits) - 1;
    uint32_t word = uint32_t((sixteenths / 16) & integerMask);
    if (layout.fraction) word |= uint32_t(sixteenths % 16) << 20;
    return word;
}

uint32_t programmedClockDivider(const ChipFacts& facts, uint32_t xtalMHz, uint32_t baud) {
    if (baud == 0) return 0;
    return packClockDivider(facts, uartClockHz(facts, xtalMHz) * 16 / baud);
}

uint32_t measuredClockDivider(const ChipFacts& facts, uint32_t xtalMHz, uint32_t baud) {
    if (baud == 0) return 0;
    const uint64_t low = (uartClockHz(facts, xtalMHz) + baud - 1) / baud;
    const uint64_t high = low + 1;
    // Half the sum, in sixteenths, is the sum times 8: pulses of 348 and 349 cycles give 5576,
    // which packs as 348 and 8/16.
    return packClockDivider(facts, (low + high) * 8);
}

}  // namespace sim
