/*
 * ESP32-S2: the facts the flasher stub's drivers use, with the chip note
 * (shared/chipdata/esp32s2.md) they come from and its certainty tag.
 */
#ifndef TOVIK_STUB_CHIP_FACTS_H
#define TOVIK_STUB_CHIP_FACTS_H

#include "stub_chip.h"
#include "stub_rom.h"

static const struct stub_chip STUB_CHIP = {
    /* UART0 registers at 0x3F400000; the FIFO through its AHB alias
     * 0x60000000, away from the PeriBus1 window that may read speculatively
     * [S alias; ? reason]. STATUS counts RX [9:0], TX [25:16]; FSM_STATUS
     * (0x68) ST_UTX_OUT [7:4]; CLKDIV [19:0] + FRAG [23:20] [S]. */
    .uart = {.regs = 0x3F400000,
             .fifo_read = 0x60000000,
             .fifo_write = 0x60000000,
             .rx_count_mask = 0x3FF,
             .tx_count_shift = 16,
             .tx_count_mask = 0x3FF,
             .fifo_size = 128,
             .tx_state_reg = 0x68,
             .tx_state_shift = 4,
             .clkdiv_int_mask = 0xFFFFF,
             .clkdiv_has_frag = 1},
    /* SPI1 (SPI_MEM) at 0x3F402000: RD_STATUS 0x2C, W0 0x58 [S, SDK header].
     * FLASH_BE is described as a 32 KB erase: 64 KB goes sector by sector.
     * 16 bytes per read, as the newer ROMs read [I]. */
    .flash = {.regs = 0x3F402000, .rd_status = 0x2C, .w0 = 0x58, .read_chunk = 16, .block_erase_64k = 0},
    .entry_ops = {
        /* RTC watchdog: WDT_EN (31), FLASHBOOT_MOD_EN (12) off [S; I]. */
        {0x3F4080AC, 0xFFFFFFFF, 0x50D83AA1},
        {0x3F408094, (1u << 31) | (1u << 12), 0},
        {0x3F4080AC, 0xFFFFFFFF, 0},
        /* Super watchdog, enabled at reset: SWD_AUTO_FEED_EN (31) [S; I]. */
        {0x3F4080B4, 0xFFFFFFFF, 0x8F1D312A},
        {0x3F4080B0, 0, 1u << 31},
        {0x3F4080B4, 0xFFFFFFFF, 0},
        /* Timer group 0 and 1 watchdogs: WDT_EN (31), FLASHBOOT_MOD_EN (14). */
        {0x3F41F064, 0xFFFFFFFF, 0x50D83AA1},
        {0x3F41F048, (1u << 31) | (1u << 14), 0},
        {0x3F41F064, 0xFFFFFFFF, 0},
        {0x3F420064, 0xFFFFFFFF, 0x50D83AA1},
        {0x3F420048, (1u << 31) | (1u << 14), 0},
        {0x3F420064, 0xFFFFFFFF, 0},
        /* UART0 INT_ENA off, INT_CLR all [I]. */
        {0x3F40000C, 0xFFFFFFFF, 0},
        {0x3F400010, 0xFFFFFFFF, 0x7FFFF},
    },
    .entry_op_count = 14,
    /* D/IRAM below the ROM's download-mode buffers at 0x3FFEAB00, in both
     * views (IRAM = DRAM + 0x70000) [S; D]. */
    .ram = {{0x3FFB0000, 0x3FFEAB00}, {0x40020000, 0x4005AB00}},
    .ram_count = 2,
    .iram_dram_offset = 0x70000,
    .reg_read = {{0x3F400000, 0x3F500000}, {0x60000000, 0x60100000}, {0x40000000, 0x40020000},
                 {0x3FFA0000, 0x40000000}, {0x40020000, 0x40072000}},
    .reg_read_count = 5,
    .reg_write = {{0x3F400000, 0x3F500000}, {0x60000000, 0x60100000}},
    .reg_write_count = 2,
    /* RTC_CNTL OPTIONS0 SW_SYS_RST [S, SVD]. */
    .reset_reg = 0x3F408000,
    .reset_bit = 1u << 31,
    .rom_reset = 0,
    .rom_attach = stub_rom_attach,
    .call_entry = stub_windowed_entry,
    .cpu_mhz_max = 240,
};

#endif
