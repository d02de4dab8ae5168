// The romlink sub-commands that read, compare or erase flash, and load_ram,
// which runs an image from RAM.
#pragma once

#include "loader/esp_loader.h"
#include "support/arg_parser.h"

namespace flasher {

using support::cli::Args;

void read_flash(loader::ESPLoader& esp, const Args& args);
// Compares each address/file pair with the flash by MD5 (and, with
// "--diff yes", byte by byte); FatalError "Verify failed." after all pairs
// when any differs.
void verify_flash(loader::ESPLoader& esp, const Args& args);
void erase_flash(loader::ESPLoader& esp, const Args& args);
void erase_region(loader::ESPLoader& esp, const Args& args);
// Before connecting: the region lies within the largest flash and is aligned.
void check_erase_region(const Args& args);
void check_read_flash(const Args& args);
void load_ram(loader::ESPLoader& esp, const Args& args);

}  // namespace flasher
