/*
 * The emulation driver's machine: QEMU's RISC-V "virt" board. The line is
 * two files in QEMU's working folder, reached by semihosting: "line.in",
 * which the test appends the host's bytes to (its growing length tells what
 * has arrived, so a look never waits), and "line.out", a named pipe the
 * test reads. The board's 16550 UART is not used: QEMU 7.2 hands a polling
 * guest its received bytes at about one per millisecond, far too slow to
 * move megabytes. The CLINT's timer (10 MHz) is the clock, the test
 * finisher at 0x100000 ends the run. The driver pretends to be an ESP32-C3.
 */
#include "emu_platform.h"

#define REG32(addr) (*(volatile uint32_t *)(addr))

enum {
    SYS_OPEN = 0x01,
    SYS_WRITE = 0x05,
    SYS_READ = 0x06,
    SYS_FLEN = 0x0C,
    OPEN_READ_BINARY = 1,
    OPEN_WRITE_BINARY = 5,
    MTIME = 0x0200BFF8,
    FINISHER = 0x100000,
    FINISHER_PASS = 0x5555,
    FINISHER_FAIL = 0x3333
};

const struct emu_chip emu_chip = {.magic = 0x6921506F, .spi_base = 0x60002000, .usr2_offset = 0x20, .w0_offset = 0x58};

static int32_t line_in = -1, line_out = -1;
static uint32_t line_in_read;

/* One semihosting call: operation in a0, its parameter block in a1, the
 * result in a0. The three instructions must be uncompressed and in one page. */
static int32_t semihost(uint32_t operation, const uint32_t *params)
{
    register uint32_t a0 __asm__("a0") = operation;
    register const uint32_t *a1 __asm__("a1") = params;
    __asm__ volatile(".option push\n"
                     ".option norvc\n"
                     ".balign 16\n"
                     "slli zero, zero, 0x1f\n"
                     "ebreak\n"
                     "srai zero, zero, 7\n"
                     ".option pop"
                     : "+r"(a0)
                     : "r"(a1)
                     : "memory");
    return (int32_t)a0;
}

static int32_t open_file(const char *name, uint32_t length, uint32_t mode)
{
    const uint32_t params[3] = {(uint32_t)name, mode, length};
    int32_t handle = semihost(SYS_OPEN, params);
    if (handle < 0)
        emu_exit(2);
    return handle;
}

void emu_line_open(void)
{
    static const char in[] = "line.in", out[] = "line.out";
    line_in = open_file(in, sizeof in - 1, OPEN_READ_BINARY);
    line_out = open_file(out, sizeof out - 1, OPEN_WRITE_BINARY);
}

uint32_t emu_line_recv(uint8_t *buf, uint32_t max)
{
    const uint32_t flen[1] = {(uint32_t)line_in};
    int32_t length = semihost(SYS_FLEN, flen);
    if (length < 0 || (uint32_t)length <= line_in_read || max == 0)
        return 0;
    uint32_t n = (uint32_t)length - line_in_read;
    if (n > max)
        n = max;
    const uint32_t read[3] = {(uint32_t)line_in, (uint32_t)buf, n};
    uint32_t got = n - (uint32_t)semihost(SYS_READ, read);
    line_in_read += got;
    return got;
}

void emu_line_send(const uint8_t *data, uint32_t len)
{
    while (len) {
        const uint32_t write[3] = {(uint32_t)line_out, (uint32_t)data, len};
        uint32_t left = (uint32_t)semihost(SYS_WRITE, write);
        if (left >= len)
            emu_exit(0); /* the host has gone */
        data += len - left;
        len = left;
    }
}

uint32_t emu_now_us(void)
{
    /* The low word is enough for the intervals measured (wraps after 7 min). */
    return REG32(MTIME) / 10;
}

void emu_exit(uint32_t code)
{
    REG32(FINISHER) = code == 0 ? FINISHER_PASS : code << 16 | FINISHER_FAIL;
    for (;;)
        ;
}
