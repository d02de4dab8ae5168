/*
 * ESP32-C6 beta: where the flasher stub lives. Text, entry and data are at
 * the addresses the link loads and starts the stub at; each region is the
 * room the chip note gives (shared/chipdata), so an image that outgrows it
 * fails the build. These are the ESP32-C3's addresses and room, taken as
 * such: no RAM of the production ESP32-C6 holds them [? see chip_facts.h].
 */
STUB_TEXT_START = 0x40380000;
STUB_ENTRY_OFFSET = 0x5D0;
STUB_DATA_START = 0x3FC96BA8;
STUB_STACK_SIZE = 8192;
STUB_TEXT_ROOM = 93096;
STUB_DATA_ROOM = 213592;
STUB_BUFFERS_START = 0x3FCA0000;
STUB_BUFFERS_SIZE = 0x2AE00;

INCLUDE rom.ld
INCLUDE stub_sections.ld
