/*
 * ESP8266: the facts the flasher stub's drivers use, with the chip note
 * (shared/chipdata/esp8266.md) they come from and its certainty tag.
 */
#ifndef TOVIK_STUB_CHIP_FACTS_H
#define TOVIK_STUB_CHIP_FACTS_H

#include "stub_chip.h"
#include "stub_rom.h"

static const struct stub_chip STUB_CHIP = {
    /* UART0 at 0x60000000, FIFO and registers at one address; STATUS counts
     * [7:0] RX, [23:16] TX; CLKDIV [19:0] with no fraction; no transmitter
     * state field, so one character time is waited [S]. */
    .uart = {.regs = 0x60000000,
             .fifo_read = 0x60000000,
             .fifo_write = 0x60000000,
             .rx_count_mask = 0xFF,
             .tx_count_shift = 16,
             .tx_count_mask = 0xFF,
             .fifo_size = 128,
             .clkdiv_int_mask = 0xFFFFF},
    /* The flash controller is SPI0 at 0x60000200 on this chip: RD_STATUS
     * 0x10, W0 0x40, ADDR [23:0] address and [31:24] byte count [S]. The
     * built-in block erase's size is not stated: 64 KB goes sector by sector
     * [I, the safe reading]. 32 bytes per read [I]. */
    .flash = {.regs = 0x60000200, .rd_status = 0x10, .w0 = 0x40, .read_chunk = 32, .block_erase_64k = 0},
    .entry_ops = {
        /* Hardware watchdog WDT_CTL bit 0 (enable) off [S-community]. */
        {0x60000900, 1u << 0, 0},
        /* UART0 INT_ENA off, INT_CLR all: the ROM's receive interrupt must
         * not take bytes from the FIFO [I]. */
        {0x6000000C, 0xFFFFFFFF, 0},
        {0x60000010, 0xFFFFFFFF, 0x1FF},
    },
    .entry_op_count = 3,
    /* dram0 and the instruction RAM (with the two cache halves) [S-community]. */
    .ram = {{0x3FFE8000, 0x3FFFC000}, {0x40100000, 0x40110000}},
    .ram_count = 2,
    .iram_dram_offset = 0,
    /* DPORT (eFuse OTP words at 0x3FF00050), peripherals, ROM, RAM. */
    .reg_read = {{0x3FF00000, 0x3FF01000}, {0x60000000, 0x60001000}, {0x40000000, 0x40010000},
                 {0x3FFE8000, 0x40000000}, {0x40100000, 0x40110000}},
    .reg_read_count = 5,
    .reg_write = {{0x3FF00000, 0x3FF01000}, {0x60000000, 0x60001000}},
    .reg_write_count = 2,
    /* No reset register is documented: the ROM's software_reset [S address,
     * ? signature void(void)]. */
    .reset_reg = 0,
    .reset_bit = 0,
    .rom_reset = stub_rom_reset,
    /* The ROM loader has the flash attached already. */
    .rom_attach = 0,
    .call_entry = 0,
    .cpu_mhz_max = 160,
};

#endif
