/*
 * ESP8266: where the flasher stub lives. Text, entry and data are at the
 * addresses the link loads and starts the stub at; each region is the room
 * the chip note gives (shared/chipdata), so an image that outgrows it fails
 * the build. Text in the upper instruction RAM (the flash cache's second
 * half: the stub never enables the cache), data below the ROM's system RAM
 * at 0x3FFFC000, buffers and stack in dram0 below the data [S-community; ?
 * whether the ROM uses dram0 in download mode].
 */
STUB_TEXT_START = 0x4010D000;
STUB_ENTRY_OFFSET = 0x4;
STUB_DATA_START = 0x3FFFACA8;
STUB_STACK_SIZE = 4096;
STUB_TEXT_ROOM = 12288;
STUB_DATA_ROOM = 4952;
STUB_BUFFERS_START = 0x3FFE8000;
STUB_BUFFERS_SIZE = 0x12CA8;

INCLUDE rom.ld
INCLUDE stub_sections.ld
