/*
 * ESP32: the facts the flasher stub's drivers use, with the chip note
 * (shared/chipdata/esp32.md) they come from and its certainty tag.
 */
#ifndef TOVIK_STUB_CHIP_FACTS_H
#define TOVIK_STUB_CHIP_FACTS_H

#include "stub_chip.h"
#include "stub_rom.h"

static const struct stub_chip STUB_CHIP = {
    /* UART0 registers at 0x3FF40000 (DPORT). RX bytes are read through the
     * DPORT address, TX bytes written through the AHB address 0x60000000
     * (DPORT FIFO writes lose data on revision 0) [S, errata]. The STATUS RX
     * count is not credible when the FIFO is read through DPORT, so RX bytes
     * are counted from MEM_RX_STATUS (0x60) rd [12:2] / wr [23:13] [S, SDK
     * comment; I, the arithmetic]. TX state ST_UTX_OUT STATUS [27:24];
     * CLKDIV [19:0] + FRAG [23:20] [S]. */
    .uart = {.regs = 0x3FF40000,
             .fifo_read = 0x3FF40000,
             .fifo_write = 0x60000000,
             .rx_count_mask = 0xFF,
             .tx_count_shift = 16,
             .tx_count_mask = 0xFF,
             .fifo_size = 128,
             .rx_pointers_reg = 0x60,
             .tx_state_reg = 0x1C,
             .tx_state_shift = 24,
             .clkdiv_int_mask = 0xFFFFF,
             .clkdiv_has_frag = 1},
    /* SPI1 at 0x3FF42000: RD_STATUS 0x10, W0 0x80; FLASH_BE erases 64 KB with
     * 0xD8 [S, SVD]; the ROM reads 64 bytes at a time [S, ROM header]. */
    .flash = {.regs = 0x3FF42000, .rd_status = 0x10, .w0 = 0x80, .read_chunk = 64, .block_erase_64k = 1},
    .entry_ops = {
        /* RTC watchdog: unlock, WDT_EN (31) and FLASHBOOT_MOD_EN (10) off,
         * lock [S registers; I, that this is needed in download mode]. */
        {0x3FF480A4, 0xFFFFFFFF, 0x50D83AA1},
        {0x3FF4808C, (1u << 31) | (1u << 10), 0},
        {0x3FF480A4, 0xFFFFFFFF, 0},
        /* Timer group 0 and 1 watchdogs: WDT_EN (31), FLASHBOOT_MOD_EN (14). */
        {0x3FF5F064, 0xFFFFFFFF, 0x50D83AA1},
        {0x3FF5F048, (1u << 31) | (1u << 14), 0},
        {0x3FF5F064, 0xFFFFFFFF, 0},
        {0x3FF60064, 0xFFFFFFFF, 0x50D83AA1},
        {0x3FF60048, (1u << 31) | (1u << 14), 0},
        {0x3FF60064, 0xFFFFFFFF, 0},
        /* UART0 INT_ENA off, INT_CLR all [I]. */
        {0x3FF4000C, 0xFFFFFFFF, 0},
        {0x3FF40010, 0xFFFFFFFF, 0x7FFFF},
    },
    .entry_op_count = 11,
    /* SRAM2 above the ROM's data, SRAM1's data view above the APP CPU's ROM
     * stack, SRAM0 and SRAM1's instruction view below the stub's text (whose
     * data-bus alias 0x3FFE0000-0x3FFE2000, with the ROM's data and stack,
     * stays out) [S map; I choice]. */
    .ram = {{0x3FFB0000, 0x3FFE0000}, {0x3FFE8000, 0x40000000}, {0x40080000, 0x400B8000}},
    .ram_count = 3,
    /* The SRAM1 alias is reversed, not linear: kept out of .ram above. */
    .iram_dram_offset = 0,
    .reg_read = {{0x3FF00000, 0x3FF80000}, {0x60000000, 0x60040000}, {0x40000000, 0x40060000},
                 {0x3FF90000, 0x3FFA0000}, {0x3FFAE000, 0x40000000}, {0x40070000, 0x400C2000}},
    .reg_read_count = 6,
    .reg_write = {{0x3FF00000, 0x3FF80000}, {0x60000000, 0x60040000}},
    .reg_write_count = 2,
    /* RTC_CNTL OPTIONS0 SW_SYS_RST [S, SVD]. */
    .reset_reg = 0x3FF48000,
    .reset_bit = 1u << 31,
    .rom_reset = 0,
    .rom_attach = stub_rom_attach,
    .call_entry = stub_windowed_entry,
    .cpu_mhz_max = 240,
};

#endif
