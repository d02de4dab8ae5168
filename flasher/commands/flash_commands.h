// The romlink sub-commands that read, compare or erase flash, and load_ram,
// which runs an image from RAM. Each takes what was asked as a plain struct
// (flasher/cli fills them from the command line).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flasher/image/addr_file.h"
#include "flasher/image/flash_params.h"
#include "loader/esp_loader.h"

namespace flasher {

// A flash region: [address, address + size).
struct FlashRegionArgs {
    uint32_t address = 0;
    uint32_t size = 0;
};

struct ReadFlashArgs {
    uint32_t address = 0;
    uint32_t size = 0;
    std::string filename;
    bool no_progress = false;
};

struct VerifyFlashArgs {
    std::vector<AddrFile> addr_filename;
    FlashOptions flash;  // the header patch applied to each file before comparing
    bool diff = false;   // "--diff yes": list the differing bytes
};

struct LoadRamArgs {
    std::string filename;
};

void read_flash(loader::ESPLoader& esp, const ReadFlashArgs& args);
// Compares each address/file pair with the flash by MD5 (and, with diff,
// byte by byte); FatalError "Verify failed." after all pairs when any differs.
void verify_flash(loader::ESPLoader& esp, const VerifyFlashArgs& args);
void erase_flash(loader::ESPLoader& esp);
void erase_region(loader::ESPLoader& esp, const FlashRegionArgs& args);
// Before connecting: the region lies within the largest flash.
void check_erase_region(const FlashRegionArgs& args);
void check_read_flash(const ReadFlashArgs& args);
void load_ram(loader::ESPLoader& esp, const LoadRamArgs& args);

}  // namespace flasher
