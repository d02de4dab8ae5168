/*
 * The SPI flash through the flash controller's built-in commands (a bit in
 * CMD starts the command and clears itself when the controller is done):
 * read, write enable, read status, page program, sector / block / chip
 * erase. The ROM's flash routines would wait for the flash to finish inside
 * the ROM, and an erase takes far longer than the UART FIFO lasts, so every
 * wait here drains the line (stub_core_rx_service) and the next write block
 * keeps arriving.
 *
 * Programming goes in whole words inside 32-byte windows (never across a
 * 256-byte page); the bytes of a window outside the data are sent as 0xFF,
 * which leaves NOR flash unchanged. Encrypted writes are refused: the flash
 * encryption path is not driven.
 */
#include "chip_facts.h"
#include "stub_core.h"
#include "stub_drivers.h"

/* CMD bits of the built-in commands. */
#define CMD_READ (1u << 31)
#define CMD_WREN (1u << 30)
#define CMD_RDSR (1u << 27)
#define CMD_PP (1u << 25)
#define CMD_SE (1u << 24)
#define CMD_BE (1u << 23)
#define CMD_CE (1u << 22)

enum {
    SPI_CMD = 0x00,
    SPI_ADDR = 0x04,
    ADDR_LENGTH_SHIFT = 24,
    STATUS_BUSY = 1u << 0,
    PROGRAM_WINDOW = 32,
    READ_WINDOW_MAX = 64,
    SECTOR = 0x1000,
    BLOCK = 0x10000
};

#define FLASH_REG(offset) STUB_REG(STUB_CHIP.flash.regs + (offset))

/* Starts a built-in command and waits until the controller has done it. */
static void command(struct stub_core *core, uint32_t cmd)
{
    FLASH_REG(SPI_CMD) = cmd;
    while (FLASH_REG(SPI_CMD) & cmd)
        stub_core_rx_service(core);
}

/* Waits until the flash has finished programming or erasing. */
static void wait_idle(struct stub_core *core)
{
    for (;;) {
        command(core, CMD_RDSR);
        if (!(FLASH_REG(STUB_CHIP.flash.rd_status) & STATUS_BUSY))
            return;
        stub_core_rx_service(core);
    }
}

/* One erase or program command, with write enable before and the wait after. */
static void write_command(struct stub_core *core, uint32_t cmd, uint32_t addr)
{
    command(core, CMD_WREN);
    FLASH_REG(SPI_ADDR) = addr;
    command(core, cmd);
    wait_idle(core);
}

static int in_range(uint32_t addr, uint32_t len)
{
    return len <= STUB_FLASH_ADDRESS_LIMIT && addr <= STUB_FLASH_ADDRESS_LIMIT - len;
}

int stub_flash_read(void *ctx, uint32_t addr, uint8_t *buf, uint32_t len)
{
    (void)ctx;
    uint32_t words[READ_WINDOW_MAX / 4];
    if (!in_range(addr, len))
        return -1;
    while (len) {
        uint32_t lead = addr & 3;
        uint32_t n = STUB_CHIP.flash.read_chunk - lead;
        if (n > len)
            n = len;
        uint32_t span = (lead + n + 3) & ~3u;
        FLASH_REG(SPI_ADDR) = (addr - lead) | span << ADDR_LENGTH_SHIFT;
        FLASH_REG(SPI_CMD) = CMD_READ;
        while (FLASH_REG(SPI_CMD) & CMD_READ)
            ;
        for (uint32_t i = 0; i < span / 4; i++)
            words[i] = FLASH_REG(STUB_CHIP.flash.w0 + 4 * i);
        const uint8_t *bytes = (const uint8_t *)words + lead;
        for (uint32_t i = 0; i < n; i++)
            buf[i] = bytes[i];
        buf += n;
        addr += n;
        len -= n;
    }
    return 0;
}

int stub_flash_write(void *ctx, uint32_t addr, const uint8_t *data, uint32_t len, int encrypted)
{
    uint32_t words[PROGRAM_WINDOW / 4];
    if (encrypted || !in_range(addr, len))
        return -1;
    while (len) {
        uint32_t lead = addr & 3;
        uint32_t n = PROGRAM_WINDOW - (addr & (PROGRAM_WINDOW - 1));
        if (n > len)
            n = len;
        uint32_t span = (lead + n + 3) & ~3u;
        uint8_t *bytes = (uint8_t *)words;
        for (uint32_t i = 0; i < span; i++)
            bytes[i] = i < lead || i >= lead + n ? 0xFF : data[i - lead];
        for (uint32_t i = 0; i < span / 4; i++)
            FLASH_REG(STUB_CHIP.flash.w0 + 4 * i) = words[i];
        write_command(ctx, CMD_PP, (addr - lead) | span << ADDR_LENGTH_SHIFT);
        data += n;
        addr += n;
        len -= n;
    }
    return 0;
}

int stub_flash_erase(void *ctx, uint32_t addr, uint32_t len)
{
    struct stub_core *core = ctx;
    if (!in_range(addr, len) || (addr & (SECTOR - 1)))
        return -1;
    if (addr == 0 && len == core->flash_size) {
        write_command(core, CMD_CE, 0);
    } else if (len == BLOCK && !(addr & (BLOCK - 1)) && STUB_CHIP.flash.block_erase_64k) {
        write_command(core, CMD_BE, addr);
    } else if (len == SECTOR || len == BLOCK) {
        for (uint32_t end = addr + len; addr < end; addr += SECTOR)
            write_command(core, CMD_SE, addr);
    } else {
        return -1;
    }
    return 0;
}

int stub_flash_attach(void *ctx, uint32_t pins)
{
    (void)ctx;
    if (STUB_CHIP.rom_attach)
        STUB_CHIP.rom_attach(pins);
    return 0;
}

int stub_flash_set_params(void *ctx, const struct stub_flash_params *params)
{
    (void)ctx;
    return params->total_size > STUB_FLASH_ADDRESS_LIMIT ? -1 : 0;
}
