/* The emulation driver on QEMU's RISC-V "virt" board: RAM from 0x80000000. */
ENTRY(_start)
SECTIONS
{
    .text 0x80000000 : { KEEP(*(.text.start)) *(.text .text.*) }
    .data : { *(.rodata .rodata.* .srodata .srodata.* .data .data.* .sdata .sdata.*) }
    .bss (NOLOAD) : ALIGN(16)
    {
        emu_bss_start = .;
        *(.bss .bss.* .sbss .sbss.* COMMON)
        . = ALIGN(16);
        emu_bss_end = .;
        . += 16384;
        emu_stack_top = .;
    }
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame) *(.riscv.attributes) }
}
