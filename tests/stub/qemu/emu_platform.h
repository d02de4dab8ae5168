/*
 * What an emulated machine gives the flasher stub's emulation driver
 * (emu_driver.c): the byte line to the host, a clock, the way to end the
 * run, and which chip the driver pretends to be.
 */
#ifndef TOVIK_STUB_EMU_PLATFORM_H
#define TOVIK_STUB_EMU_PLATFORM_H

#include <stdint.h>

/* Prepares the line (called once, before anything is sent). */
void emu_line_open(void);
/* Bytes that have already arrived, at most `max`; never waits. */
uint32_t emu_line_recv(uint8_t *buf, uint32_t max);
/* Queues all bytes for the host; may wait while the line is busy. */
void emu_line_send(const uint8_t *data, uint32_t len);
/* Microseconds since some start; 0 on a machine without a clock. */
uint32_t emu_now_us(void);
/* Ends the emulation with an exit code. */
void emu_exit(uint32_t code) __attribute__((noreturn));

/* The chip the driver answers register reads as: its detection value and
 * its SPI flash controller's registers (for the host's RDID). */
struct emu_chip {
    uint32_t magic;
    uint32_t spi_base;
    uint32_t usr2_offset;
    uint32_t w0_offset;
};
extern const struct emu_chip emu_chip;

/* The driver's main loop, entered by the platform's start code. */
void emu_main(void) __attribute__((noreturn));

#endif
