/* Start of the emulation driver on QEMU's RISC-V "virt" board: a stack, then C. */
    .section .text.start, "ax"
    .global _start
_start:
    lui     sp, %hi(emu_stack_top)
    addi    sp, sp, %lo(emu_stack_top)
    call    emu_clear_bss
    j       emu_main
