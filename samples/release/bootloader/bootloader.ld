/* Link map of the sample second-stage bootloader: the internal RAM that the
 * ESP32's ROM loads a bootloader into, clear of what the application uses. */
ENTRY(call_start_cpu0)

MEMORY
{
    iram_loader_seg (rwx) : ORIGIN = 0x40078000, LENGTH = 0x8000
    iram_seg (rwx)        : ORIGIN = 0x40080400, LENGTH = 0x10000
    dram_seg (rw)         : ORIGIN = 0x3FFF0000, LENGTH = 0x10000
}

SECTIONS
{
    .iram_loader.text : ALIGN(4)
    {
        *(.iram_loader.text .iram_loader.text.*)
    } > iram_loader_seg

    .iram.text : ALIGN(4)
    {
        *(.literal .literal.* .text .text.*)
    } > iram_seg

    .dram0.data : ALIGN(4)
    {
        *(.rodata .rodata.* .data .data.* .sdata .sdata.*)
    } > dram_seg

    .dram0.bss (NOLOAD) : ALIGN(4)
    {
        *(.bss .bss.* .sbss .sbss.* COMMON)
    } > dram_seg

    /DISCARD/ : { *(.comment) *(.xt.*) *(.xtensa.info) *(.note.*) }
}
