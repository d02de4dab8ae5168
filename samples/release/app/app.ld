/* Link map of the sample application: the ESP32 application's flash-mapped
 * windows and internal RAM. The first 0x20 bytes of each flash window hold
 * the image and segment headers, so both windows start at offset 0x20. */
ENTRY(call_start_cpu0)

MEMORY
{
    drom (r)    : ORIGIN = 0x3F400020, LENGTH = 0x400000 - 0x20
    irom (rx)   : ORIGIN = 0x400D0020, LENGTH = 0x330000 - 0x20
    iram (rwx)  : ORIGIN = 0x40080000, LENGTH = 0x20000
    dram (rw)   : ORIGIN = 0x3FFB0000, LENGTH = 0x2C200
}

SECTIONS
{
    /* The application description must come first in the data window. */
    .flash.appdesc : ALIGN(4)
    {
        KEEP(*(.rodata_desc))
    } > drom

    .flash.rodata : ALIGN(4)
    {
        *(.rodata .rodata.*)
    } > drom

    .flash.text : ALIGN(4)
    {
        *(.literal .literal.* .text .text.*)
        KEEP(*(.flash.text.filler))
    } > irom

    .iram0.text : ALIGN(4)
    {
        *(.iram1 .iram1.*)
    } > iram

    .dram0.data : ALIGN(4)
    {
        *(.data .data.* .sdata .sdata.*)
    } > dram

    .dram0.bss (NOLOAD) : ALIGN(4)
    {
        *(.bss .bss.* .sbss .sbss.* COMMON)
    } > dram

    /DISCARD/ : { *(.comment) *(.xt.*) *(.xtensa.info) *(.note.*) }
}
