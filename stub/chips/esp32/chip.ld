/*
 * ESP32: where the flasher stub lives. Text, entry and data are at the
 * addresses the link loads and starts the stub at; each region is the room
 * the chip note gives (shared/chipdata), so an image that outgrows it fails
 * the build. The text's data-bus alias is the reversed
 * 0x3FFE0000-0x3FFE1FFF, whose low end holds the ROM's data: 6304 bytes of
 * text stay clear of it [D, ?]. Data to the start of SRAM1; buffers and
 * stack in SRAM2 0x3FFC0000-0x3FFDE000, where no ROM symbol lives [S; I].
 */
STUB_TEXT_START = 0x400BE000;
STUB_ENTRY_OFFSET = 0x5AC;
STUB_DATA_START = 0x3FFDEBA8;
STUB_STACK_SIZE = 8192;
STUB_TEXT_ROOM = 6304;
STUB_DATA_ROOM = 5208;
STUB_BUFFERS_START = 0x3FFC0000;
STUB_BUFFERS_SIZE = 0x1E000;

INCLUDE rom.ld
INCLUDE stub_sections.ld
