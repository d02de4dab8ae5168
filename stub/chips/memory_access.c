/*
 * Register reads and writes and RAM downloads for the host, each checked
 * against the chip's address ranges: registers only where the chip has
 * peripherals (reads also in ROM and RAM), downloads only into RAM and never
 * over the stub's own text, data, buffers and stack, in either bus view.
 *
 * RAM is written a whole aligned word at a time: the instruction-bus views
 * take no byte stores.
 */
#include "chip_facts.h"
#include "stub_drivers.h"

/* [addr, addr + len) inside one of the ranges (len > 0). */
static int inside(const struct stub_range *ranges, uint32_t count, uint32_t addr, uint32_t len)
{
    for (uint32_t i = 0; i < count; i++)
        if (addr >= ranges[i].start && addr < ranges[i].end && len <= ranges[i].end - addr)
            return 1;
    return 0;
}

static int overlaps(uint32_t addr, uint32_t len, uintptr_t start, uintptr_t end)
{
    return addr < end && start - addr < len;
}

/* The range touches the stub's own memory, through either view. */
static int touches_stub(uint32_t addr, uint32_t len)
{
    uintptr_t text_start = (uintptr_t)_stub_text_start, text_end = (uintptr_t)_stub_text_end;
    uintptr_t data_start = (uintptr_t)_stub_data_start, data_end = (uintptr_t)_stub_data_end;
    uintptr_t bss_start = (uintptr_t)_stub_bss_start, bss_end = (uintptr_t)_stub_stack_top;
    uint32_t alias = STUB_CHIP.iram_dram_offset;
    return overlaps(addr, len, text_start, text_end) || overlaps(addr, len, data_start, data_end) ||
           overlaps(addr, len, bss_start, bss_end) ||
           (alias && (overlaps(addr, len, text_start - alias, text_end - alias) ||
                      overlaps(addr, len, data_start + alias, data_end + alias) ||
                      overlaps(addr, len, bss_start + alias, bss_end + alias)));
}

int stub_read_reg(void *ctx, uint32_t addr, uint32_t *value)
{
    (void)ctx;
    if ((addr & 3) || !inside(STUB_CHIP.reg_read, STUB_CHIP.reg_read_count, addr, 4))
        return -1;
    *value = STUB_REG(addr);
    return 0;
}

int stub_write_reg(void *ctx, uint32_t addr, uint32_t value)
{
    (void)ctx;
    if ((addr & 3) || !inside(STUB_CHIP.reg_write, STUB_CHIP.reg_write_count, addr, 4))
        return -1;
    STUB_REG(addr) = value;
    return 0;
}

int stub_mem_write(void *ctx, uint32_t addr, const uint8_t *data, uint32_t len)
{
    (void)ctx;
    if (len == 0)
        return 0;
    if (!inside(STUB_CHIP.ram, STUB_CHIP.ram_count, addr, len) || touches_stub(addr, len))
        return -1;
    while (len) {
        uint32_t lead = addr & 3;
        uint32_t n = 4 - lead;
        if (n > len)
            n = len;
        volatile uint32_t *word = (volatile uint32_t *)(uintptr_t)(addr - lead);
        uint32_t value = n == 4 ? 0 : *word;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t shift = 8 * (lead + i);
            value = (value & ~(0xFFu << shift)) | (uint32_t)data[i] << shift;
        }
        *word = value;
        data += n;
        addr += n;
        len -= n;
    }
    return 0;
}
