/*
 * Start of the emulation driver on QEMU's Xtensa "sim" board: the CPU starts
 * at the reset vector 0x50000000 (not at the ELF entry), so a reset stub
 * there loads a stack pointer and jumps on, with its literals inside it.
 */
    .section .reset, "ax"
    .global _reset
_reset:
    j       1f
    .align 4
2:  .word   emu_stack_top
    .word   emu_clear_bss
    .word   emu_main
1:  l32r    a1, 2b
    l32r    a0, 2b + 4
    callx0  a0
    l32r    a0, 2b + 8
    jx      a0
