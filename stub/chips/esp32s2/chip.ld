/*
 * ESP32-S2: where the flasher stub lives. Text, entry and data are at the
 * addresses the link loads and starts the stub at; each region is the room
 * the chip note gives (shared/chipdata), so an image that outgrows it fails
 * the build. Text up to its own data alias, data up to the ROM's download-
 * mode buffers at 0x3FFEAB00, buffers and stack between the text's data
 * alias and the data [D].
 */
STUB_TEXT_START = 0x40028000;
STUB_ENTRY_OFFSET = 0x754;
STUB_DATA_START = 0x3FFE2BF4;
STUB_STACK_SIZE = 8192;
STUB_TEXT_ROOM = 175092;
STUB_DATA_ROOM = 32524;
STUB_BUFFERS_START = 0x3FFC8000;
STUB_BUFFERS_SIZE = 0x1ABF4;

INCLUDE rom.ld
INCLUDE stub_sections.ld
