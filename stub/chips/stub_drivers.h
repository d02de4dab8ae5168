/*
 * The chip drivers behind a chip build's struct stub_hw: UART0, the SPI
 * flash, register and RAM access, busy waits and the exits. Every function
 * takes the core as its context (the flash driver drains the line through
 * it during long waits) and reads its chip's facts from chip_facts.h.
 */
#ifndef TOVIK_STUB_DRIVERS_H
#define TOVIK_STUB_DRIVERS_H

#include <stdint.h>

#include "stub_hw.h"

#define STUB_REG(addr) (*(volatile uint32_t *)(uintptr_t)(addr))

/* Flash the stub addresses before the host sends ESP_SPI_SET_PARAMS, and at
 * most: the controller's built-in commands carry a 24-bit address. */
enum { STUB_FLASH_ADDRESS_LIMIT = 0x1000000 };

/* uart.c */
uint32_t stub_uart_recv(void *ctx, uint8_t *buf, uint32_t max);
void stub_uart_send(void *ctx, const uint8_t *data, uint32_t len);
void stub_uart_set_baud(void *ctx, uint32_t new_baud, uint32_t old_baud);

/* spi_flash.c */
int stub_flash_read(void *ctx, uint32_t addr, uint8_t *buf, uint32_t len);
int stub_flash_erase(void *ctx, uint32_t addr, uint32_t len);
int stub_flash_write(void *ctx, uint32_t addr, const uint8_t *data, uint32_t len, int encrypted);
int stub_flash_attach(void *ctx, uint32_t pins);
int stub_flash_set_params(void *ctx, const struct stub_flash_params *params);

/* memory_access.c */
int stub_read_reg(void *ctx, uint32_t addr, uint32_t *value);
int stub_write_reg(void *ctx, uint32_t addr, uint32_t value);
int stub_mem_write(void *ctx, uint32_t addr, const uint8_t *data, uint32_t len);

/* chip_exits.c */
void stub_delay_us(void *ctx, uint32_t us);
void stub_run_user_code(void *ctx);
void stub_reboot(void *ctx);
void stub_jump(void *ctx, uint32_t entry);

/* The stub's own memory, from the linker script. */
extern uint8_t _stub_text_start[], _stub_text_end[];
extern uint8_t _stub_data_start[], _stub_data_end[];
extern uint8_t _stub_bss_start[], _stub_bss_end[], _stub_stack_top[];

#endif
