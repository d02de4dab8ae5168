/*
 * The flasher stub on a chip: the start code (start_xtensa.S or
 * start_riscv.S) has masked the CPU's interrupts and moved the stack into the
 * stub's own memory; this clears the buffers, makes the chip quiet (the
 * entry writes of its facts: watchdogs, the ROM's UART interrupts), greets
 * the host with "OHAI" and serves it for ever.
 */
#include "chip_facts.h"
#include "stub_core.h"
#include "stub_drivers.h"

static struct stub_core core;

static const struct stub_hw hw = {
    .ctx = &core,
    .recv = stub_uart_recv,
    .send = stub_uart_send,
    .set_baud = stub_uart_set_baud,
    .flash_read = stub_flash_read,
    .flash_erase = stub_flash_erase,
    .flash_write = stub_flash_write,
    .flash_attach = stub_flash_attach,
    .flash_set_params = stub_flash_set_params,
    .read_reg = stub_read_reg,
    .write_reg = stub_write_reg,
    .mem_write = stub_mem_write,
    .delay_us = stub_delay_us,
    .run_user_code = stub_run_user_code,
    .reboot = stub_reboot,
    .jump = stub_jump,
};

void stub_chip_main(void);

void stub_chip_main(void)
{
    for (uint32_t *p = (uint32_t *)_stub_bss_start; p < (uint32_t *)_stub_bss_end; p++)
        *p = 0;
    for (uint32_t i = 0; i < STUB_CHIP.entry_op_count; i++) {
        const struct stub_reg_op *op = &STUB_CHIP.entry_ops[i];
        STUB_REG(op->addr) = (STUB_REG(op->addr) & ~op->clear) | op->set;
    }
    /* The flash size until the host sends its geometry; writes are answered
     * as soon as they have arrived. */
    static const struct stub_config config = {STUB_FLASH_ADDRESS_LIMIT, 1};
    stub_core_init(&core, &hw, &config);
    stub_core_start(&core);
    for (;;)
        stub_core_poll(&core);
}
