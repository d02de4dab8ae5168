// The romlink sub-commands that read or change single chip facts through the
// ROM loader or the stub: memory words, MAC, chip id, flash id, the flash
// status register and the security information; and run.
#pragma once

#include "loader/esp_loader.h"
#include "support/arg_parser.h"

namespace flasher {

using support::cli::Args;

// Checks of the arguments that need more than one of them, made before
// connecting: FatalError when they do not fit together.
void check_dump_mem(const Args& args);
void check_write_flash_status(const Args& args);

void read_mem(loader::ESPLoader& esp, const Args& args);
void write_mem(loader::ESPLoader& esp, const Args& args);
void dump_mem(loader::ESPLoader& esp, const Args& args);
void read_mac(loader::ESPLoader& esp, const Args& args);
void chip_id(loader::ESPLoader& esp, const Args& args);
void flash_id(loader::ESPLoader& esp, const Args& args);
void read_flash_status(loader::ESPLoader& esp, const Args& args);
void write_flash_status(loader::ESPLoader& esp, const Args& args);
void get_security_info(loader::ESPLoader& esp, const Args& args);
// Leaves the loader and starts the application in flash (no reboot).
void run(loader::ESPLoader& esp, const Args& args);

// "MAC: 24:0a:c4:01:02:03", also printed when romlink reports the chip.
std::string macLine(const std::array<uint8_t, 6>& mac);

}  // namespace flasher
