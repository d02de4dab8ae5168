/*
 * The emulation driver's machine: QEMU's Xtensa "sim" board with the lx106
 * core. The line is semihosting on QEMU's own standard input and output
 * (the test bridges them to a TCP socket); there is no clock; the run ends
 * with the semihosting exit. The driver pretends to be an ESP32.
 */
#include "emu_platform.h"

enum { SYS_EXIT = 1, SYS_READ = 3, SYS_WRITE = 4, SYS_SELECT_ONE = 29, SELECT_READ = 1, STDIN = 0, STDOUT = 1 };

const struct emu_chip emu_chip = {.magic = 0x00F01D83, .spi_base = 0x3FF42000, .usr2_offset = 0x24, .w0_offset = 0x80};

void emu_line_open(void)
{
}

/* One semihosting call: number in a2, arguments in a3-a5, result in a2. */
static int32_t simcall(uint32_t number, uint32_t a, uint32_t b, uint32_t c)
{
    register uint32_t a2 __asm__("a2") = number;
    register uint32_t a3 __asm__("a3") = a;
    register uint32_t a4 __asm__("a4") = b;
    register uint32_t a5 __asm__("a5") = c;
    __asm__ volatile("simcall" : "+r"(a2), "+r"(a3) : "r"(a4), "r"(a5) : "memory");
    return (int32_t)a2;
}

uint32_t emu_line_recv(uint8_t *buf, uint32_t max)
{
    static uint32_t no_wait[2]; /* struct timeval {0, 0}: only look */
    if (max == 0 || simcall(SYS_SELECT_ONE, STDIN, SELECT_READ, (uint32_t)no_wait) <= 0)
        return 0;
    int32_t n = simcall(SYS_READ, STDIN, (uint32_t)buf, max);
    if (n <= 0)
        emu_exit(0); /* the host has gone */
    return (uint32_t)n;
}

void emu_line_send(const uint8_t *data, uint32_t len)
{
    while (len) {
        int32_t n = simcall(SYS_WRITE, STDOUT, (uint32_t)data, len);
        if (n <= 0)
            emu_exit(0);
        data += n;
        len -= (uint32_t)n;
    }
}

uint32_t emu_now_us(void)
{
    return 0;
}

void emu_exit(uint32_t code)
{
    simcall(SYS_EXIT, code, 0, 0);
    for (;;)
        ;
}
