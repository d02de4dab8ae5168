/*
 * ESP32-S3 beta 2 and beta 3: the facts the flasher stub's drivers use. The
 * sources (shared/chipdata/esp32s3.md) describe the production ESP32-S3;
 * the betas' stub addresses fit its memory map, and the link treats their
 * peripherals as at the same addresses [?, no beta-specific source].
 */
#ifndef TOVIK_STUB_CHIP_FACTS_H
#define TOVIK_STUB_CHIP_FACTS_H

#include "stub_chip.h"
#include "stub_rom.h"

static const struct stub_chip STUB_CHIP = {
    /* UART0 at 0x60000000 (registers and FIFO); STATUS RX [9:0], TX [25:16];
     * FSM_STATUS (0x6C) ST_UTX_OUT [7:4]; CLKDIV [11:0] + FRAG [23:20] [S].
     * CLK_CONF is left as the ROM set it: only the divider is scaled [I]. */
    .uart = {.regs = 0x60000000,
             .fifo_read = 0x60000000,
             .fifo_write = 0x60000000,
             .rx_count_mask = 0x3FF,
             .tx_count_shift = 16,
             .tx_count_mask = 0x3FF,
             .fifo_size = 128,
             .tx_state_reg = 0x6C,
             .tx_state_shift = 4,
             .clkdiv_int_mask = 0xFFF,
             .clkdiv_has_frag = 1},
    /* SPI1 (SPI_MEM1) at 0x60002000: RD_STATUS 0x2C, W0 0x58 [S]; FLASH_BE
     * described as 32 KB, so 64 KB goes sector by sector; 16-byte reads [I]. */
    .flash = {.regs = 0x60002000, .rd_status = 0x2C, .w0 = 0x58, .read_chunk = 16, .block_erase_64k = 0},
    .entry_ops = {
        /* RTC watchdog: WDT_EN (31), FLASHBOOT_MOD_EN (12) off [S; I]. */
        {0x600080B0, 0xFFFFFFFF, 0x50D83AA1},
        {0x60008098, (1u << 31) | (1u << 12), 0},
        {0x600080B0, 0xFFFFFFFF, 0},
        /* Super watchdog: SWD_AUTO_FEED_EN (31) [S; I]. */
        {0x600080B8, 0xFFFFFFFF, 0x8F1D312A},
        {0x600080B4, 0, 1u << 31},
        {0x600080B8, 0xFFFFFFFF, 0},
        /* Timer group 0 and 1 watchdogs: WDT_EN (31), FLASHBOOT_MOD_EN (14). */
        {0x6001F064, 0xFFFFFFFF, 0x50D83AA1},
        {0x6001F048, (1u << 31) | (1u << 14), 0},
        {0x6001F064, 0xFFFFFFFF, 0},
        {0x60020064, 0xFFFFFFFF, 0x50D83AA1},
        {0x60020048, (1u << 31) | (1u << 14), 0},
        {0x60020064, 0xFFFFFFFF, 0},
        /* UART0 INT_ENA off, INT_CLR all [I]. */
        {0x6000000C, 0xFFFFFFFF, 0},
        {0x60000010, 0xFFFFFFFF, 0x7FFFF},
    },
    .entry_op_count = 14,
    /* SRAM1 below the ROM's download-mode buffers at 0x3FCD7E00, in both
     * views (IRAM = DRAM + 0x6F0000) [S; D]. */
    .ram = {{0x3FC88000, 0x3FCD7E00}, {0x40378000, 0x403C7E00}},
    .ram_count = 2,
    .iram_dram_offset = 0x6F0000,
    .reg_read = {{0x60000000, 0x60100000}, {0x40000000, 0x40060000}, {0x3FF00000, 0x3FF20000},
                 {0x3FC88000, 0x3FD00000}, {0x40370000, 0x403E0000}},
    .reg_read_count = 5,
    .reg_write = {{0x60000000, 0x60100000}},
    .reg_write_count = 1,
    /* RTC_CNTL RTC_OPTIONS0 SW_SYS_RST [S, SVD]. */
    .reset_reg = 0x60008000,
    .reset_bit = 1u << 31,
    .rom_reset = 0,
    .rom_attach = stub_rom_attach,
    .call_entry = stub_windowed_entry,
    .cpu_mhz_max = 240,
};

#endif
