/*
 * Start code of the RISC-V chip builds: machine interrupts off (the ROM's
 * UART interrupt must not take bytes from the FIFO), the stub's own stack,
 * then the C side. The stub never returns to the ROM.
 */
    .option arch, +zicsr
    .section .entry.text, "ax"
    .global stub_entry
    .type stub_entry, @function
stub_entry:
    csrci   mstatus, 8
    lui     sp, %hi(_stub_stack_top)
    addi    sp, sp, %lo(_stub_stack_top)
    j       stub_chip_main
    .size stub_entry, . - stub_entry
