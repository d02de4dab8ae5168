// Writing files into flash (write_flash) and what the run sequence does for
// every operation with a flash size option (detect_flash_size).
#pragma once

#include "flasher/image/flash_params.h"
#include "loader/esp_loader.h"
#include "support/arg_parser.h"

namespace flasher {

using support::cli::Args;

// The flash options of write_flash, verify_flash and their checks.
FlashOptions flash_options(const Args& args);
// Before connecting: the flash options (which may come from the
// environment) name known modes, frequencies and sizes. FatalError otherwise.
void check_flash_options(const Args& args);

// Replaces a flash_size of "detect" by the size the flash's identification
// names (4MB when it names none); any other value is left alone.
void detect_flash_size(loader::ESPLoader& esp, Args& args);

// Writes every address/file pair: checks, the bootloader header patch,
// compressed or plain blocks, and the in-chip MD5 of each region.
void write_flash(loader::ESPLoader& esp, const Args& args);

}  // namespace flasher
