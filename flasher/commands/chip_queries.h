// The romlink sub-commands that read or change single chip facts through the
// ROM loader or the stub: memory words, MAC, chip id, flash id, the flash
// status register and the security information; and run. Each takes what
// was asked as a plain struct (flasher/cli fills them from the command line).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "loader/esp_loader.h"

namespace flasher {

struct ReadMemArgs {
    uint32_t address = 0;
};

struct WriteMemArgs {
    uint32_t address = 0;
    uint32_t value = 0;
    uint32_t mask = 0xFFFFFFFF;
};

struct DumpMemArgs {
    uint32_t address = 0;
    uint64_t size = 0;  // bytes, read in words of four
    std::string filename;
};

struct ReadFlashStatusArgs {
    unsigned bytes = 2;  // 1 to 3
};

struct WriteFlashStatusArgs {
    unsigned bytes = 2;  // 1 to 3
    uint32_t value = 0;
    bool non_volatile = false;
};

// Checks made before connecting: FatalError when the arguments do not fit
// together (the region past the 32-bit address space, a value wider than
// the status bytes).
void check_dump_mem(const DumpMemArgs& args);
void check_write_flash_status(const WriteFlashStatusArgs& args);

void read_mem(loader::ESPLoader& esp, const ReadMemArgs& args);
void write_mem(loader::ESPLoader& esp, const WriteMemArgs& args);
void dump_mem(loader::ESPLoader& esp, const DumpMemArgs& args);
void read_mac(loader::ESPLoader& esp);
void chip_id(loader::ESPLoader& esp);
void flash_id(loader::ESPLoader& esp);
void read_flash_status(loader::ESPLoader& esp, const ReadFlashStatusArgs& args);
void write_flash_status(loader::ESPLoader& esp, const WriteFlashStatusArgs& args);
void get_security_info(loader::ESPLoader& esp);
// Leaves the loader and starts the application in flash (no reboot).
void run(loader::ESPLoader& esp);

// "MAC: 24:0a:c4:01:02:03", also printed when romlink reports the chip.
std::string macLine(const std::array<uint8_t, 6>& mac);

}  // namespace flasher
