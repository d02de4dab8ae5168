// The romlink sub-commands that talk to a chip, on the parsed command line:
// each fills its command's struct (flasher/commands) from the arguments and
// runs it, so the commands themselves never read the command line.
#pragma once

#include "flasher/image/flash_params.h"
#include "loader/esp_loader.h"
#include "support/arg_parser.h"

namespace flasher {

using support::cli::Args;

// The flash options (--flash-mode, --flash-freq, --flash-size) of a sub-command that has them.
FlashOptions flashOptionsOf(const Args& args);

// Checks made before connecting (FatalError when the arguments do not fit together).
void check_dump_mem(const Args& args);
void check_write_flash_status(const Args& args);
void check_read_flash(const Args& args);
void check_erase_region(const Args& args);
void check_flash_options(const Args& args);
void check_write_flash(const Args& args);

void read_mem(loader::ESPLoader& esp, const Args& args);
void write_mem(loader::ESPLoader& esp, const Args& args);
void dump_mem(loader::ESPLoader& esp, const Args& args);
void read_mac(loader::ESPLoader& esp, const Args& args);
void chip_id(loader::ESPLoader& esp, const Args& args);
void flash_id(loader::ESPLoader& esp, const Args& args);
void read_flash_status(loader::ESPLoader& esp, const Args& args);
void write_flash_status(loader::ESPLoader& esp, const Args& args);
void get_security_info(loader::ESPLoader& esp, const Args& args);
void run(loader::ESPLoader& esp, const Args& args);
void load_ram(loader::ESPLoader& esp, const Args& args);
void write_flash(loader::ESPLoader& esp, const Args& args);
void read_flash(loader::ESPLoader& esp, const Args& args);
void verify_flash(loader::ESPLoader& esp, const Args& args);
void erase_flash(loader::ESPLoader& esp, const Args& args);
void erase_region(loader::ESPLoader& esp, const Args& args);

}  // namespace flasher
