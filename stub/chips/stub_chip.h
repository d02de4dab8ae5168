/*
 * What a chip build of the flasher stub knows about its chip, as plain data:
 * UART0, the SPI flash controller, the register writes made at entry
 * (watchdogs, the ROM's UART interrupts), the address ranges the host may
 * touch, and how to reset the chip. Each chip folder's chip_facts.h fills
 * one `static const struct stub_chip STUB_CHIP`; the drivers read only that,
 * so the compiler folds every fact into the code of that chip's image.
 *
 * Freestanding C11, shared by every chip build.
 */
#ifndef TOVIK_STUB_CHIP_H
#define TOVIK_STUB_CHIP_H

#include <stdint.h>

/* UART0, polled. */
struct stub_uart_facts {
    uint32_t regs;          /* register block */
    uint32_t fifo_read;     /* where RX bytes are popped */
    uint32_t fifo_write;    /* where TX bytes are pushed */
    uint32_t rx_count_mask; /* STATUS (0x1C) bits [n:0]: bytes in the RX FIFO */
    uint32_t tx_count_shift;
    uint32_t tx_count_mask; /* STATUS bits: bytes in the TX FIFO */
    uint32_t fifo_size;
    /* Nonzero: count RX bytes from the FIFO's read and write pointers in
     * this register (rd [12:2], wr [23:13]) instead of the STATUS count. */
    uint32_t rx_pointers_reg;
    /* Register holding the transmitter state (0 = idle) at tx_state_shift,
     * 4 bits; 0 when the chip has none (then one character time is waited). */
    uint32_t tx_state_reg;
    uint32_t tx_state_shift;
    uint32_t clkdiv_int_mask; /* CLKDIV (0x14): integer part [n:0] */
    uint8_t clkdiv_has_frag;  /* fraction in CLKDIV [23:20], 1/16 steps */
    /* Nonzero: write 1 here after changing CLKDIV, wait until it clears. */
    uint32_t reg_update;
};

/* The SPI flash controller, driven by its built-in commands. */
struct stub_flash_facts {
    uint32_t regs;
    uint32_t rd_status; /* offset of the register the RDSR result lands in */
    uint32_t w0;        /* offset of the data buffer W0..W15 */
    /* Bytes moved by one built-in read (at most the 64 of W0..W15). */
    uint32_t read_chunk;
    /* The built-in block erase erases 64 KB (command 0xD8); otherwise a 64 KB
     * block is erased sector by sector. */
    uint8_t block_erase_64k;
};

/* One entry write: *addr = (*addr & ~clear) | set. */
struct stub_reg_op {
    uint32_t addr;
    uint32_t clear;
    uint32_t set;
};

/* [start, end) */
struct stub_range {
    uint32_t start;
    uint32_t end;
};

enum { STUB_MAX_RANGES = 8, STUB_MAX_ENTRY_OPS = 24 };

struct stub_chip {
    struct stub_uart_facts uart;
    struct stub_flash_facts flash;
    /* Written in order at entry: watchdogs off, UART interrupts off. */
    struct stub_reg_op entry_ops[STUB_MAX_ENTRY_OPS];
    uint32_t entry_op_count;
    /* RAM a download may write (the stub's own memory is refused besides). */
    struct stub_range ram[STUB_MAX_RANGES];
    uint32_t ram_count;
    /* The instruction-bus view of data RAM lies this far above the data-bus
     * view (0: no such linear alias), so the stub's own memory is refused in
     * both views. */
    uint32_t iram_dram_offset;
    /* Where register reads are allowed (peripherals, ROM, RAM), and writes
     * (peripherals only). */
    struct stub_range reg_read[STUB_MAX_RANGES];
    uint32_t reg_read_count;
    struct stub_range reg_write[STUB_MAX_RANGES];
    uint32_t reg_write_count;
    /* The software system reset: this bit set in this register; with no
     * register, the ROM routine below. */
    uint32_t reset_reg;
    uint32_t reset_bit;
    void (*rom_reset)(void);
    /* Attaches the SPI flash through the ROM (0: the ROM has left it attached,
     * or no ROM routine is known). */
    void (*rom_attach)(uint32_t pins);
    /* Starts downloaded code (0: a plain call). */
    void (*call_entry)(uint32_t entry);
    /* Largest CPU clock of the chip, in MHz: busy waits count for it, so a
     * slower clock only makes them longer. */
    uint32_t cpu_mhz_max;
};

#endif
