// Flash write sessions and the operations built on them: beginning and
// ending a flash write, running the application in flash, soft reset, and
// the SPI flash attach and parameter commands.
#include <fmt/format.h>

#include "loader/chips.h"
#include "loader/esp_loader.h"

namespace loader {

namespace {

// Flash parameter record sent with ESP_SPI_SET_PARAMS.
constexpr uint32_t FLASH_PARAMS_ID = 0;
constexpr uint32_t FLASH_BLOCK_SIZE = 0x10000;
constexpr uint32_t FLASH_PAGE_SIZE = 0x100;
constexpr uint32_t FLASH_STATUS_MASK = 0xFFFF;

}  // namespace

uint32_t ESPLoader::flash_begin(uint32_t size, uint32_t offset, bool begin_rom_encrypted) {
    const uint32_t blocks = (size + FLASH_WRITE_SIZE - 1) / FLASH_WRITE_SIZE;
    const uint32_t eraseSize = get_erase_size(offset, size);
    const double started = clock().now();
    const double timeout = IS_STUB() ? DEFAULT_TIMEOUT : timeout_per_mb(ERASE_REGION_TIMEOUT_PER_MB, size);
    std::vector<uint32_t> words = {eraseSize, blocks, FLASH_WRITE_SIZE, offset};
    if (!IS_STUB() && traits().ROM_FLASH_BEGIN_HAS_ENCRYPT_WORD) words.push_back(begin_rom_encrypted ? 1 : 0);
    check_command("enter Flash download mode", ESP_FLASH_BEGIN, packWords(words), 0, timeout);
    if (size != 0 && !IS_STUB()) print("Took {:.2f}s to erase flash block", clock().now() - started);
    return blocks;
}

void ESPLoader::flash_finish(bool reboot) {
    check_command("leave Flash mode", ESP_FLASH_END, packWords({reboot ? 0u : 1u}));
}

void ESPLoader::run(bool reboot) {
    flash_begin(0, 0);
    flash_finish(reboot);
}

void ESPLoader::soft_reset(bool stay_in_bootloader) {
    if (!IS_STUB()) {
        // The ROM loader is already in the bootloader; leaving it means running the application.
        if (!stay_in_bootloader) {
            flash_begin(0, 0);
            flash_finish(false);
        }
        return;
    }
    if (stay_in_bootloader) {
        // The stub returns to the ROM bootloader when a flash write ends with a reboot.
        flash_begin(0, 0);
        flash_finish(true);
    } else if (family() != ChipFamily::esp8266) {
        throw FatalError("Soft resetting is currently only supported on ESP8266");
    } else {
        command(ESP_RUN_USER_CODE, {}, 0, false);
    }
}

void ESPLoader::flash_spi_attach(uint32_t hspi_arg) {
    std::vector<uint32_t> words = {hspi_arg};
    // The ROM takes a second word: "not legacy" and three zero bytes.
    if (!IS_STUB()) words.push_back(0);
    check_command("configure SPI flash pins", ESP_SPI_ATTACH, packWords(words));
}

void ESPLoader::flash_set_parameters(uint32_t size) {
    check_command("set SPI params", ESP_SPI_SET_PARAMS,
                  packWords({FLASH_PARAMS_ID, size, FLASH_BLOCK_SIZE, traits().FLASH_SECTOR_SIZE, FLASH_PAGE_SIZE,
                             FLASH_STATUS_MASK}));
}

// The ESP8266 ROM has no attach command: an empty flash begin sets the flash up.
void ESP8266ROM::flash_spi_attach(uint32_t) { flash_begin(0, 0); }

// The ESP8266 ROM keeps its own flash parameters.
void ESP8266ROM::flash_set_parameters(uint32_t) {}

}  // namespace loader
