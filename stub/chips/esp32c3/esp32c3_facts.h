/*
 * ESP32-C3: the facts the flasher stub's drivers use, with the chip note
 * (shared/chipdata/esp32c3.md) they come from and its certainty tag, as an
 * initializer that the ESP32-C6 beta's build shares (the link treats that
 * chip as an ESP32-C3 in everything but its name and stub entry).
 */
#ifndef TOVIK_STUB_ESP32C3_FACTS_H
#define TOVIK_STUB_ESP32C3_FACTS_H

#include "stub_chip.h"
#include "stub_rom.h"

/* `attach`: how the SPI flash is attached (the ROM routine, or 0). */
#define STUB_ESP32C3_FACTS(attach) {                                                                      \
    /* UART0 at 0x60000000 (registers and FIFO); STATUS RX [9:0], TX [25:16];                             \
     * FSM_STATUS (0x6C) ST_UTX_OUT [7:4]; CLKDIV [11:0] + FRAG [23:20] [S].                              \
     * CLK_CONF is left as the ROM set it: only the divider is scaled [I]. */                             \
    .uart = {.regs = 0x60000000,                                                                          \
             .fifo_read = 0x60000000,                                                                     \
             .fifo_write = 0x60000000,                                                                    \
             .rx_count_mask = 0x3FF,                                                                      \
             .tx_count_shift = 16,                                                                        \
             .tx_count_mask = 0x3FF,                                                                      \
             .fifo_size = 128,                                                                            \
             .tx_state_reg = 0x6C,                                                                        \
             .tx_state_shift = 4,                                                                         \
             .clkdiv_int_mask = 0xFFF,                                                                    \
             .clkdiv_has_frag = 1},                                                                       \
    /* SPI1 at 0x60002000, the ESP32-S3's layout: RD_STATUS 0x2C, W0 0x58 [S];                            \
     * 64 KB goes sector by sector; 16-byte reads [I]. */                                                 \
    .flash = {.regs = 0x60002000, .rd_status = 0x2C, .w0 = 0x58, .read_chunk = 16, .block_erase_64k = 0}, \
    .entry_ops = {                                                                                        \
        /* RTC watchdog: WDT_EN (31), FLASHBOOT_MOD_EN (12) off [S; the key is                            \
         * the other chips' ?]. */                                                                        \
        {0x600080A8, 0xFFFFFFFF, 0x50D83AA1},                                                             \
        {0x60008090, (1u << 31) | (1u << 12), 0},                                                         \
        {0x600080A8, 0xFFFFFFFF, 0},                                                                      \
        /* Super watchdog: SWD_AUTO_FEED_EN (31) [S; key ?]. */                                           \
        {0x600080B0, 0xFFFFFFFF, 0x8F1D312A},                                                             \
        {0x600080AC, 0, 1u << 31},                                                                        \
        {0x600080B0, 0xFFFFFFFF, 0},                                                                      \
        /* Timer group watchdogs: WDT_EN (31), FLASHBOOT_MOD_EN (14) off, then                            \
         * CONF_UPDATE_EN (22) so that the change takes effect [S; ?]. */                                 \
        {0x6001F064, 0xFFFFFFFF, 0x50D83AA1},                                                             \
        {0x6001F048, (1u << 31) | (1u << 14), 0},                                                         \
        {0x6001F048, 0, 1u << 22},                                                                        \
        {0x6001F064, 0xFFFFFFFF, 0},                                                                      \
        {0x60020064, 0xFFFFFFFF, 0x50D83AA1},                                                             \
        {0x60020048, (1u << 31) | (1u << 14), 0},                                                         \
        {0x60020048, 0, 1u << 22},                                                                        \
        {0x60020064, 0xFFFFFFFF, 0},                                                                      \
        /* UART0 INT_ENA off, INT_CLR all [I]. */                                                         \
        {0x6000000C, 0xFFFFFFFF, 0},                                                                      \
        {0x60000010, 0xFFFFFFFF, 0x7FFFF},                                                                \
    },                                                                                                    \
    .entry_op_count = 16,                                                                                 \
    /* DRAM below the ROM's download-mode buffers at 0x3FCCAE00, in both views                            \
     * (IRAM = DRAM + 0x700000) [S; D]. */                                                                \
    .ram = {{0x3FC80000, 0x3FCCAE00}, {0x40380000, 0x403CAE00}},                                          \
    .ram_count = 2,                                                                                       \
    .iram_dram_offset = 0x700000,                                                                         \
    .reg_read = {{0x60000000, 0x600D0000}, {0x40000000, 0x40060000}, {0x3FF00000, 0x3FF20000},            \
                 {0x3FC80000, 0x3FCE0000}, {0x4037C000, 0x403E0000}},                                     \
    .reg_read_count = 5,                                                                                  \
    .reg_write = {{0x60000000, 0x600D0000}},                                                              \
    .reg_write_count = 1,                                                                                 \
    /* RTC_CNTL RTC_OPTIONS0 SW_SYS_RST [S, SVD]. */                                                      \
    .reset_reg = 0x60008000,                                                                              \
    .reset_bit = 1u << 31,                                                                                \
    .rom_reset = 0,                                                                                       \
    .rom_attach = attach,                                                                                 \
    .call_entry = 0,                                                                                      \
    .cpu_mhz_max = 160,                                                                                   \
}

#endif
