/*
 * The layout of every chip image of the flasher stub, included by the chip's
 * chip.ld after it has set STUB_TEXT_START, STUB_ENTRY_OFFSET, STUB_TEXT_ROOM,
 * STUB_DATA_START, STUB_DATA_ROOM, STUB_BUFFERS_START, STUB_BUFFERS_SIZE and
 * STUB_STACK_SIZE:
 *
 *   .text_low  from STUB_TEXT_START up to the entry: what the chip's
 *              text_low.ld names, as many functions as fit (linked with
 *              --enable-non-contiguous-regions, a function that does not fit
 *              goes on to .text);
 *   .text      exactly at the entry the start code, then the other code
 *              (and, on Xtensa, the literals inside each function's section);
 *   .data      at STUB_DATA_START: constants and initialised data (read with
 *              byte loads, which an instruction bus does not take);
 *   .bss       in the buffers region, not loaded: zeroed state, then the stack.
 *
 * The image is .text_low, .text (one span, the gap before the entry zero)
 * and .data; a region that overflows fails the link.
 */
ENTRY(stub_entry)

MEMORY
{
    iram_low (rx) : ORIGIN = STUB_TEXT_START, LENGTH = STUB_ENTRY_OFFSET
    iram (rx) : ORIGIN = STUB_TEXT_START + STUB_ENTRY_OFFSET, LENGTH = STUB_TEXT_ROOM - STUB_ENTRY_OFFSET
    dram (rw) : ORIGIN = STUB_DATA_START, LENGTH = STUB_DATA_ROOM
    buffers (rw) : ORIGIN = STUB_BUFFERS_START, LENGTH = STUB_BUFFERS_SIZE
}

SECTIONS
{
    .text_low STUB_TEXT_START :
    {
        _stub_text_start = .;
        INCLUDE text_low.ld
    } > iram_low

    .text STUB_TEXT_START + STUB_ENTRY_OFFSET :
    {
        KEEP(*(.entry.text))
        *(.literal .literal.* .text .text.*)
        . = ALIGN(4);
        _stub_text_end = .;
    } > iram

    .data STUB_DATA_START :
    {
        _stub_data_start = .;
        *(.rodata .rodata.* .srodata .srodata.* .data .data.* .sdata .sdata.*)
        . = ALIGN(4);
        _stub_data_end = .;
    } > dram

    .bss (NOLOAD) : ALIGN(16)
    {
        _stub_bss_start = .;
        *(.bss .bss.* .sbss .sbss.* COMMON)
        . = ALIGN(16);
        _stub_bss_end = .;
        . += STUB_STACK_SIZE;
        _stub_stack_top = .;
    } > buffers

    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.riscv.attributes) }
}

ASSERT(_stub_text_start == STUB_TEXT_START, "the stub's text is not at its load address")
ASSERT(_stub_data_start == STUB_DATA_START, "the stub's data is not at its load address")
ASSERT(stub_entry == STUB_TEXT_START + STUB_ENTRY_OFFSET, "the stub's entry is not at its address")
