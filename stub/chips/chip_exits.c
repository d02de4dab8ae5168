/*
 * Busy waits and the ways out of the stub: reset (the chip then boots as its
 * strapping pins say), and starting code that a RAM download placed.
 */
#include "chip_facts.h"
#include "stub_drivers.h"

void stub_delay_us(void *ctx, uint32_t us)
{
    (void)ctx;
    /* At least one cycle per turn at the fastest clock the chip has: never
     * shorter than asked, longer at the slower clocks of the ROM loader. */
    while (us--)
        for (uint32_t turns = STUB_CHIP.cpu_mhz_max; turns; turns--)
            __asm__ volatile("");
}

void stub_reboot(void *ctx)
{
    (void)ctx;
    if (STUB_CHIP.reset_reg)
        STUB_REG(STUB_CHIP.reset_reg) |= STUB_CHIP.reset_bit;
    else
        STUB_CHIP.rom_reset();
    for (;;)
        ;
}

/* Leaving for the application in flash is a reset: the ROM's boot then runs
 * it when the chip is strapped to boot from flash. */
void stub_run_user_code(void *ctx)
{
    stub_reboot(ctx);
}

void stub_jump(void *ctx, uint32_t entry)
{
    (void)ctx;
    if (STUB_CHIP.call_entry)
        STUB_CHIP.call_entry(entry);
    else
        ((void (*)(void))(uintptr_t)entry)();
    for (;;)
        ;
}
