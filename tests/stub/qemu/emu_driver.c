/*
 * The flasher stub's core on an emulated machine: the same core a chip build
 * runs, with a test driver behind struct stub_hw. The line is the machine's
 * (emu_platform.h); the flash is RAM that behaves as NOR flash (erase sets
 * 0xFF, programming only clears bits, only sector / 64 KB block / whole-chip
 * erases are taken) and, when the host asks for it, takes as long as a real
 * one, draining the line meanwhile as a chip's driver does. Register reads
 * answer as the chip of emu_chip would (detection value, the SPI controller's
 * RDID) from a small register file.
 *
 * Test registers the host reaches with ESP_READ_REG / ESP_WRITE_REG:
 *   EMU_CONTROL  bit 0: answer write blocks before programming them (the
 *                core's overlap, on at start); bit 1: flash timing.
 *   EMU_BAUD     the last baud change: new rate (read), old rate at +4.
 * RAM downloads land in a 64 KB window at EMU_RAM_BASE (read back with
 * ESP_READ_REG). The exits end the emulation: reboot and run-user-code with
 * EMU_EXIT_REBOOT, a jump with EMU_EXIT_JUMP.
 */
#include "emu_platform.h"
#include "stub_core.h"

enum {
    EMU_FLASH_SIZE = 4 << 20,
    EMU_FLASH_ID = 0x001640EF, /* RDID of a 4 MB part */
    EMU_CONTROL = 0x7FF00000,
    EMU_BAUD = 0x7FF00010,
    EMU_RAM_BASE = 0x7FE00000,
    EMU_RAM_SIZE = 0x10000,
    EMU_REGISTERS = 64,
    EMU_EXIT_REBOOT = 0,
    EMU_EXIT_JUMP = 3,
    CHIP_DETECT_MAGIC_REG = 0x40001000,
    SPI_USR = 1 << 18,
    SPIFLASH_RDID = 0x9F,
    /* Typical times of a 4 MB SPI NOR part, in microseconds. */
    TIME_SECTOR_ERASE = 45000,
    TIME_BLOCK_ERASE = 150000,
    TIME_CHIP_ERASE = 10000000,
    TIME_PAGE_PROGRAM = 700
};

static uint8_t flash[EMU_FLASH_SIZE];
static uint8_t ram[EMU_RAM_SIZE];
static uint32_t reg_addr[EMU_REGISTERS], reg_value[EMU_REGISTERS];
static uint32_t reg_count;
static uint32_t timing;
static uint32_t baud[2];
static struct stub_core core;

static int in_flash(uint32_t addr, uint32_t len)
{
    return len <= EMU_FLASH_SIZE && addr <= EMU_FLASH_SIZE - len;
}

/* The flash is busy for `us`: the line is drained meanwhile. */
static void busy(uint32_t us)
{
    if (!timing)
        return;
    uint32_t start = emu_now_us();
    while (emu_now_us() - start < us)
        stub_core_rx_service(&core);
}

static uint32_t recv(void *ctx, uint8_t *buf, uint32_t max)
{
    (void)ctx;
    return emu_line_recv(buf, max);
}

static void send(void *ctx, const uint8_t *data, uint32_t len)
{
    (void)ctx;
    emu_line_send(data, len);
}

static void set_baud(void *ctx, uint32_t new_baud, uint32_t old_baud)
{
    (void)ctx;
    baud[0] = new_baud;
    baud[1] = old_baud;
}

static int flash_read(void *ctx, uint32_t addr, uint8_t *buf, uint32_t len)
{
    (void)ctx;
    if (!in_flash(addr, len))
        return -1;
    for (uint32_t i = 0; i < len; i++)
        buf[i] = flash[addr + i];
    return 0;
}

static int flash_erase(void *ctx, uint32_t addr, uint32_t len)
{
    (void)ctx;
    uint32_t time;
    if (addr == 0 && len == core.flash_size && in_flash(addr, len))
        time = TIME_CHIP_ERASE;
    else if (len == 0x1000 && !(addr & 0xFFF) && in_flash(addr, len))
        time = TIME_SECTOR_ERASE;
    else if (len == 0x10000 && !(addr & 0xFFFF) && in_flash(addr, len))
        time = TIME_BLOCK_ERASE;
    else
        return -1;
    for (uint32_t i = 0; i < len; i++)
        flash[addr + i] = 0xFF;
    busy(time);
    return 0;
}

static int flash_write(void *ctx, uint32_t addr, const uint8_t *data, uint32_t len, int encrypted)
{
    (void)ctx;
    if (encrypted || !in_flash(addr, len))
        return -1;
    for (uint32_t i = 0; i < len; i++)
        flash[addr + i] &= data[i];
    busy((len + 255) / 256 * TIME_PAGE_PROGRAM);
    return 0;
}

static uint32_t *find_register(uint32_t addr)
{
    for (uint32_t i = 0; i < reg_count; i++)
        if (reg_addr[i] == addr)
            return &reg_value[i];
    return 0;
}

static int read_reg(void *ctx, uint32_t addr, uint32_t *value)
{
    (void)ctx;
    uint32_t *stored = find_register(addr);
    if (addr & 3)
        return -1;
    if (addr == CHIP_DETECT_MAGIC_REG)
        *value = emu_chip.magic;
    else if (addr == EMU_CONTROL)
        *value = core.overlap | timing << 1;
    else if (addr == EMU_BAUD || addr == EMU_BAUD + 4)
        *value = baud[(addr - EMU_BAUD) / 4];
    else if (addr >= EMU_RAM_BASE && addr - EMU_RAM_BASE < EMU_RAM_SIZE)
        *value = ram[addr - EMU_RAM_BASE] | (uint32_t)ram[addr - EMU_RAM_BASE + 1] << 8 |
                 (uint32_t)ram[addr - EMU_RAM_BASE + 2] << 16 | (uint32_t)ram[addr - EMU_RAM_BASE + 3] << 24;
    else
        *value = stored ? *stored : 0;
    return 0;
}

static int store_register(uint32_t addr, uint32_t value)
{
    uint32_t *stored = find_register(addr);
    if (!stored) {
        if (reg_count == EMU_REGISTERS)
            return -1;
        reg_addr[reg_count] = addr;
        stored = &reg_value[reg_count++];
    }
    *stored = value;
    return 0;
}

static int write_reg(void *ctx, uint32_t addr, uint32_t value)
{
    (void)ctx;
    if (addr & 3)
        return -1;
    if (addr == EMU_CONTROL) {
        core.overlap = value & 1;
        timing = (value >> 1) & 1;
        return 0;
    }
    if (addr == emu_chip.spi_base && (value & SPI_USR)) {
        /* A user command runs at once: RDID answers the part's ID. */
        uint32_t *usr2 = find_register(emu_chip.spi_base + emu_chip.usr2_offset);
        uint32_t command = usr2 ? *usr2 & 0xFFFF : 0;
        return store_register(emu_chip.spi_base + emu_chip.w0_offset, command == SPIFLASH_RDID ? EMU_FLASH_ID : 0);
    }
    return store_register(addr, value);
}

static int mem_write(void *ctx, uint32_t addr, const uint8_t *data, uint32_t len)
{
    (void)ctx;
    if (addr < EMU_RAM_BASE || addr - EMU_RAM_BASE > EMU_RAM_SIZE || len > EMU_RAM_SIZE - (addr - EMU_RAM_BASE))
        return -1;
    for (uint32_t i = 0; i < len; i++)
        ram[addr - EMU_RAM_BASE + i] = data[i];
    return 0;
}

static void delay_us(void *ctx, uint32_t us)
{
    (void)ctx;
    uint32_t start = emu_now_us();
    while (emu_now_us() - start < us && emu_now_us())
        ;
}

static void reboot(void *ctx)
{
    (void)ctx;
    emu_exit(EMU_EXIT_REBOOT);
}

static void jump(void *ctx, uint32_t entry)
{
    (void)ctx;
    (void)entry;
    emu_exit(EMU_EXIT_JUMP);
}

static const struct stub_hw hw = {
    .ctx = &core,
    .recv = recv,
    .send = send,
    .set_baud = set_baud,
    .flash_read = flash_read,
    .flash_erase = flash_erase,
    .flash_write = flash_write,
    .flash_attach = 0,
    .flash_set_params = 0,
    .read_reg = read_reg,
    .write_reg = write_reg,
    .mem_write = mem_write,
    .delay_us = delay_us,
    .run_user_code = reboot,
    .reboot = reboot,
    .jump = jump,
};

void emu_main(void)
{
    static const struct stub_config config = {EMU_FLASH_SIZE, 1};
    emu_line_open();
    stub_core_init(&core, &hw, &config);
    stub_core_start(&core);
    for (;;)
        stub_core_poll(&core);
}
