/*
 * UART0 by polling: bytes in from the RX FIFO as far as they have arrived,
 * bytes out into the TX FIFO as far as it has room, and the baud change by
 * scaling the divider the ROM left behind (the ROM measured the host's rate,
 * so its divider is right for the present rate whatever the UART clock is).
 */
#include "chip_facts.h"
#include "stub_drivers.h"

enum { UART_CLKDIV = 0x14, UART_STATUS = 0x1C, CLKDIV_FRAG_SHIFT = 20, CLKDIV_FRAG_MASK = 0xF };

/* The rate the ROM loader runs at when the host does not say. */
enum { ROM_BAUD = 115200 };

static uint32_t rx_count(void)
{
    const struct stub_uart_facts *u = &STUB_CHIP.uart;
    uint32_t status = STUB_REG(u->regs + UART_STATUS) & u->rx_count_mask;
    if (!u->rx_pointers_reg)
        return status;
    /* Bytes between the FIFO's read and write pointers; equal pointers are an
     * empty FIFO unless the (rough) count says it is full. */
    uint32_t pointers = STUB_REG(u->regs + u->rx_pointers_reg);
    uint32_t rd = (pointers >> 2) & 0x7FF, wr = (pointers >> 13) & 0x7FF;
    uint32_t n = (wr - rd) & (u->fifo_size - 1);
    return n == 0 && status >= u->fifo_size / 2 ? u->fifo_size : n;
}

static uint32_t tx_count(void)
{
    const struct stub_uart_facts *u = &STUB_CHIP.uart;
    return (STUB_REG(u->regs + UART_STATUS) >> u->tx_count_shift) & u->tx_count_mask;
}

uint32_t stub_uart_recv(void *ctx, uint8_t *buf, uint32_t max)
{
    (void)ctx;
    uint32_t n = rx_count();
    if (n > max)
        n = max;
    for (uint32_t i = 0; i < n; i++)
        buf[i] = (uint8_t)STUB_REG(STUB_CHIP.uart.fifo_read);
    return n;
}

void stub_uart_send(void *ctx, const uint8_t *data, uint32_t len)
{
    (void)ctx;
    while (len) {
        uint32_t queued = tx_count();
        uint32_t room = queued < STUB_CHIP.uart.fifo_size ? STUB_CHIP.uart.fifo_size - queued : 0;
        if (room > len)
            room = len;
        for (uint32_t i = 0; i < room; i++)
            STUB_REG(STUB_CHIP.uart.fifo_write) = *data++;
        len -= room;
    }
}

/* n / d by shift and subtract: the ESP8266's libgcc has no division routine
 * (that chip's ROM does), and this is the stub's only division. */
static uint32_t divide(uint32_t n, uint32_t d)
{
    uint32_t quotient = 0, remainder = 0;
    for (int bit = 31; bit >= 0; bit--) {
        remainder = remainder << 1 | ((n >> bit) & 1);
        if (remainder >= d) {
            remainder -= d;
            quotient |= 1u << bit;
        }
    }
    return quotient;
}

/* divider × old / new, rounded, in 32 bits: the rates lose low bits only
 * when the product would not fit, which costs no precision that matters at
 * serial rates. */
static uint32_t scale_divider(uint32_t divider, uint32_t old_baud, uint32_t new_baud)
{
    uint32_t limit = divider ? divide(0xFFFFFFFFu, divider) : 0xFFFFFFFFu;
    while (old_baud > limit) {
        old_baud >>= 1;
        new_baud >>= 1;
    }
    if (new_baud == 0)
        return 0xFFFFFFFFu;
    uint32_t product = divider * old_baud;
    uint32_t quotient = divide(product, new_baud);
    if (product - quotient * new_baud >= (new_baud + 1) / 2)
        quotient++;
    return quotient;
}

void stub_uart_set_baud(void *ctx, uint32_t new_baud, uint32_t old_baud)
{
    const struct stub_uart_facts *u = &STUB_CHIP.uart;
    if (old_baud == 0)
        old_baud = ROM_BAUD;
    /* Let the answer leave first: FIFO empty, then the shift register. */
    while (tx_count())
        ;
    if (u->tx_state_reg) {
        while ((STUB_REG(u->regs + u->tx_state_reg) >> u->tx_state_shift) & 0xF)
            ;
    } else {
        stub_delay_us(ctx, divide(20000000u, old_baud) + 1);
    }
    uint32_t reg = STUB_REG(u->regs + UART_CLKDIV);
    uint32_t frag_mask = u->clkdiv_has_frag ? CLKDIV_FRAG_MASK << CLKDIV_FRAG_SHIFT : 0;
    /* The divider in sixteenths. */
    uint32_t divider = (reg & u->clkdiv_int_mask) << 4;
    if (u->clkdiv_has_frag)
        divider |= (reg >> CLKDIV_FRAG_SHIFT) & CLKDIV_FRAG_MASK;
    divider = scale_divider(divider, old_baud, new_baud);
    if (!u->clkdiv_has_frag)
        divider = divider > 0xFFFFFFF0u ? 0xFFFFFFF0u : (divider + 8) & ~0xFu;
    /* Between 1 and the largest divider the register holds. */
    if (divider < 16)
        divider = 16;
    if ((divider >> 4) > u->clkdiv_int_mask)
        divider = u->clkdiv_int_mask << 4;
    reg &= ~(u->clkdiv_int_mask | frag_mask);
    reg |= divider >> 4;
    if (u->clkdiv_has_frag)
        reg |= (divider & CLKDIV_FRAG_MASK) << CLKDIV_FRAG_SHIFT;
    STUB_REG(u->regs + UART_CLKDIV) = reg;
    if (u->reg_update) {
        STUB_REG(u->regs + u->reg_update) = 1;
        while (STUB_REG(u->regs + u->reg_update) & 1)
            ;
    }
}
