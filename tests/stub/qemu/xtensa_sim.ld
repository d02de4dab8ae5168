/* The emulation driver on QEMU's Xtensa "sim" board: RAM from 0x50000000,
 * the reset stub first. */
ENTRY(_reset)
SECTIONS
{
    .reset 0x50000000 : { KEEP(*(.reset)) }
    .text : { *(.literal .literal.* .text .text.*) }
    .data : { *(.rodata .rodata.* .data .data.*) }
    .bss (NOLOAD) : ALIGN(16)
    {
        emu_bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(16);
        emu_bss_end = .;
        . += 16384;
        emu_stack_top = .;
    }
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame) }
}
