/*
 * Clearing the emulation driver's zeroed memory, called by each machine's
 * start code before emu_main (the emulators load only the ELF's contents).
 */
#include <stdint.h>

extern uint32_t emu_bss_start[], emu_bss_end[];
void emu_clear_bss(void);

void emu_clear_bss(void)
{
    for (uint32_t *p = emu_bss_start; p < emu_bss_end; p++)
        *p = 0;
}
