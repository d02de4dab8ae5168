// Writing files into flash (write_flash) and what the run sequence does for
// every operation with a flash size option (detect_flash_size). write_flash
// takes what was asked as a plain struct (flasher/cli fills it from the
// command line).
#pragma once

#include <string>
#include <vector>

#include "flasher/image/addr_file.h"
#include "flasher/image/flash_params.h"
#include "loader/esp_loader.h"

namespace flasher {

struct WriteFlashArgs {
    std::vector<AddrFile> addr_filename;  // written as given (encrypted too with encrypt)
    std::vector<AddrFile> encrypt_files;  // written encrypted
    FlashOptions flash;
    bool encrypt = false;
    bool compress = true;  // through the stub's compressed session
    bool no_stub = false;  // the link is the ROM loader's
    bool erase_all = false;
    bool skip_unchanged = false;  // regions whose MD5 the flash already has are not written
    bool no_progress = false;
    bool verify = false;
    bool ignore_flash_encryption_efuse_setting = false;
};

// Before connecting: the flash options (which may come from the
// environment) name known modes, frequencies and sizes. FatalError otherwise.
void check_flash_options(const FlashOptions& options);
// Before connecting, for write_flash: the flash options, and with an
// explicit flash size that every file fits. FatalError otherwise.
void check_write_flash(const FlashOptions& options, const std::vector<AddrFile>& files);

// The flash size to use: the size the flash's identification names (4MB
// when it names none) for "detect", any other value as it is.
std::string detect_flash_size(loader::ESPLoader& esp, const std::string& flash_size);

// Writes every address/file pair: checks, the bootloader header patch,
// compressed or plain blocks, and the in-chip MD5 of each region.
void write_flash(loader::ESPLoader& esp, const WriteFlashArgs& args);

}  // namespace flasher
