/*
 * ESP32-S3 beta 2 and beta 3: where the flasher stub lives. Text, entry and
 * data are at the addresses the link loads and starts the stub at; each
 * region is the room the chip note gives (shared/chipdata), so an image that
 * outgrows it fails the build. Addresses and room from the production
 * ESP32-S3's memory map [D; ? for the betas]. Buffers and stack between the
 * data and the ROM's download-mode buffers at 0x3FCD7E00.
 */
STUB_TEXT_START = 0x40378000;
STUB_ENTRY_OFFSET = 0x74C;
STUB_DATA_START = 0x3FCB2BA8;
STUB_STACK_SIZE = 8192;
STUB_TEXT_ROOM = 175016;
STUB_DATA_ROOM = 152152;
STUB_BUFFERS_START = 0x3FCC0000;
STUB_BUFFERS_SIZE = 0x17E00;

INCLUDE rom.ld
INCLUDE stub_sections.ld
