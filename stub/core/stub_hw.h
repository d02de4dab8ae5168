/*
 * The flasher stub core's only way to the hardware: a table of functions that
 * each chip build (and the host build for tests and the simulated chip)
 * provides, with a context pointer handed back to every call.
 *
 * Return values: the `int` functions give 0 on success and anything else on
 * failure; the core then answers the request with its own error code.
 *
 * Contract for every chip build:
 *   recv         never blocks: copies up to `max` bytes that have already
 *                arrived and returns how many (0 when none).
 *   send         queues all `len` bytes for the line; may block while the
 *                transmitter is full.
 *   set_baud     called after the answer to the baud change has been handed
 *                to `send`: wait until it has left the transmitter, then switch.
 *   flash_read   any address and length inside the flash.
 *   flash_erase  one 4 KB sector, one 64 KB block on a 64 KB boundary, or the
 *                whole chip as (0, flash size): one SPI erase command each.
 *   flash_write  programs erased flash; address, length and buffer come as the
 *                data does (no alignment promised: stage if the flash driver
 *                needs words or pages). `encrypted` asks for the flash
 *                encryption path; refuse it if the chip has none.
 *   While erasing or programming takes long, call stub_core_rx_service() to
 *   keep draining the UART: that lets the next block arrive meanwhile.
 *   flash_attach, flash_set_params   optional (may be 0): the SPI attach word
 *                and the flash geometry the host sends.
 *   read_reg, write_reg   one 32-bit word; refuse addresses that must not be
 *                touched.
 *   mem_write    a RAM download block; refuse ranges the stub itself occupies.
 *   delay_us     busy wait.
 *   run_user_code, reboot, jump   leave the stub: run the application from
 *                flash, reset the chip, or start downloaded code at `entry`.
 *                On a chip they do not return; on the host they do, and the
 *                core carries on.
 */
#ifndef TOVIK_STUB_HW_H
#define TOVIK_STUB_HW_H

#include <stdint.h>

/* The flash geometry of ESP_SPI_SET_PARAMS, in wire order. */
struct stub_flash_params {
    uint32_t id;
    uint32_t total_size;
    uint32_t block_size;
    uint32_t sector_size;
    uint32_t page_size;
    uint32_t status_mask;
};

struct stub_hw {
    void *ctx;
    uint32_t (*recv)(void *ctx, uint8_t *buf, uint32_t max);
    void (*send)(void *ctx, const uint8_t *data, uint32_t len);
    void (*set_baud)(void *ctx, uint32_t new_baud, uint32_t old_baud);
    int (*flash_read)(void *ctx, uint32_t addr, uint8_t *buf, uint32_t len);
    int (*flash_erase)(void *ctx, uint32_t addr, uint32_t len);
    int (*flash_write)(void *ctx, uint32_t addr, const uint8_t *data, uint32_t len, int encrypted);
    int (*flash_attach)(void *ctx, uint32_t pins);
    int (*flash_set_params)(void *ctx, const struct stub_flash_params *params);
    int (*read_reg)(void *ctx, uint32_t addr, uint32_t *value);
    int (*write_reg)(void *ctx, uint32_t addr, uint32_t value);
    int (*mem_write)(void *ctx, uint32_t addr, const uint8_t *data, uint32_t len);
    void (*delay_us)(void *ctx, uint32_t us);
    void (*run_user_code)(void *ctx);
    void (*reboot)(void *ctx);
    void (*jump)(void *ctx, uint32_t entry);
};

#endif
