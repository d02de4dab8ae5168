/* The windowed bridge test on QEMU's Xtensa "sim" machine with the
 * sample_controller core: reset at 0x50000000 (system ROM), the window
 * vectors (VECBASE) and the code in system RAM at 0x60000000. */
ENTRY(_reset)
SECTIONS
{
    .reset 0x50000000 : { KEEP(*(.reset)) }
    .vectors 0x60000000 : { KEEP(*(.vectors)) }
    .text 0x60001000 : { KEEP(*(.entry.text)) *(.literal .text .literal.* .text.*) }
    .bss 0x60100000 (NOLOAD) : { . = ALIGN(16); . += 16384; _stub_stack_top = .; }
}
