// The chip facts of every loader class, as one table per class.
//
// A chip class's constants are a ChipTraits value. A derived class starts
// from its base class's table and changes only what differs, the way a
// subclass overrides class constants; chip_traits.cpp holds all tables, one
// function per class, in the order of the class tree. Loader code reads them
// through ESPLoader::traits() (for the object's class) or through the class's
// static TRAITS() (class-level questions such as detection).
//
// These tables, the link's error types and its protocol constants form the
// library tovik_chips, which knows nothing of serial ports: the image tools
// use it without linking the link itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace loader {

// Which chip a table describes. Code that treats chips differently asks
// this value, never the display name or the object's run-time type.
enum class ChipFamily {
    generic,       // the detection loader ("Espressif device")
    esp8266,
    esp32,
    esp32s2,
    esp32s3,       // the common base of the two ESP32-S3 betas; no chip of its own
    esp32s3beta2,
    esp32s3beta3,
    esp32c3,
    esp32c6beta,
};

struct MemoryRegion {
    std::string name;
    uint32_t start;  // inclusive
    uint32_t end;    // exclusive
};

struct FlashSize {
    std::string name;   // "4MB"
    uint8_t code;       // high nibble of image header byte 3
};

struct ChipTraits {
    // Names and identity.
    ChipFamily family = ChipFamily::generic;
    std::string CHIP_NAME;
    std::string chip_option_name;             // "esp32"; empty: not selectable
    // Named by "This chip is %s not %s. Wrong --chip argument?" when its
    // magic value turns up on another chip class's connection.
    bool named_as_wrong_chip = false;
    std::optional<uint32_t> IMAGE_CHIP_ID;
    std::vector<uint32_t> CHIP_DETECT_MAGIC_VALUE;
    std::string STUB_CLASS;                   // class name of the stub loader
    std::string BOOTLOADER_IMAGE;             // class name of its image format

    // Loader kind: ROM loader or flasher stub.
    bool IS_STUB = false;
    size_t STATUS_BYTES_LENGTH = 2;
    uint32_t ESP_RAM_BLOCK = 0x1800;
    uint32_t FLASH_WRITE_SIZE = 0x400;
    uint32_t FLASH_SECTOR_SIZE = 0x1000;
    // ROM flash begin / compressed flash begin carry a fifth word.
    bool ROM_FLASH_BEGIN_HAS_ENCRYPT_WORD = false;
    // ROM encrypted block writes are plain flash data (the begin word asked for encryption).
    bool ROM_ENCRYPTED_WRITE_IS_PLAIN = false;

    // Registers of the generic conversation.
    uint32_t CHIP_DETECT_MAGIC_REG_ADDR = 0x40001000;
    uint32_t UART_DATE_REG_ADDR = 0x60000078;
    uint32_t UART_CLKDIV_REG = 0x60000014;
    uint32_t UART_CLKDIV_MASK = 0xFFFFF;
    uint32_t XTAL_CLK_DIVIDER = 1;
    std::optional<int> FIXED_CRYSTAL_MHZ;     // set: the crystal is not measured

    // Flash windows (end exclusive).
    uint32_t IROM_MAP_START = 0x40200000;
    uint32_t IROM_MAP_END = 0x40300000;
    std::optional<uint32_t> DROM_MAP_START;
    std::optional<uint32_t> DROM_MAP_END;

    // SPI flash controller (offsets from SPI_REG_BASE; the command register is at the base).
    std::optional<uint32_t> SPI_REG_BASE;
    uint32_t SPI_USR_OFFS = 0x1C;
    uint32_t SPI_USR1_OFFS = 0x20;
    uint32_t SPI_USR2_OFFS = 0x24;
    std::optional<uint32_t> SPI_MOSI_DLEN_OFFS;  // absent: bit lengths go into USR1
    std::optional<uint32_t> SPI_MISO_DLEN_OFFS;
    uint32_t SPI_W0_OFFS = 0x40;

    // eFuses.
    std::optional<uint32_t> EFUSE_BASE;
    std::optional<uint32_t> EFUSE_RD_REG_BASE;   // word n at base + 4n
    std::optional<uint32_t> MAC_EFUSE_REG;
    std::optional<uint32_t> EFUSE_BLK1_WORD3_REG;  // package (and C3 revision) bits
    std::optional<uint32_t> EFUSE_BLK2_WORD4_REG;  // ESP32-S2 calibration bits
    std::optional<uint32_t> EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT_REG;
    uint32_t EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT = 0;
    std::optional<uint32_t> DR_REG_SYSCON_BASE;

    // Flash.
    std::vector<FlashSize> FLASH_SIZES;
    uint32_t BOOTLOADER_FLASH_OFFSET = 0;
    std::optional<uint32_t> FLASH_ENCRYPTED_WRITE_ALIGN;

    // Flash supply regulator: the choices where the chip has one, else the refusal text.
    std::vector<std::string> OVERRIDE_VDDSDIO_CHOICES;
    std::string OVERRIDE_VDDSDIO_REFUSAL;

    std::vector<MemoryRegion> MEMORY_MAP;
};

// One function per class. Stub loader tables follow their ROM class.
const ChipTraits& espLoaderTraits();
const ChipTraits& esp8266Traits();
const ChipTraits& esp32Traits();
const ChipTraits& esp32s2Traits();
const ChipTraits& esp32s3Traits();       // common base of the two ESP32-S3 betas
const ChipTraits& esp32s3beta2Traits();
const ChipTraits& esp32s3beta3Traits();
const ChipTraits& esp32c3Traits();
const ChipTraits& esp32c6betaTraits();

// The table of a stub loader class made from its ROM class's table.
ChipTraits stubTraitsOf(const ChipTraits& rom);
const ChipTraits& esp8266StubTraits();
const ChipTraits& esp32StubTraits();
const ChipTraits& esp32s2StubTraits();
const ChipTraits& esp32s3beta2StubTraits();
const ChipTraits& esp32s3beta3StubTraits();
const ChipTraits& esp32c3StubTraits();

// The ESP32 family: the ESP32 and every chip derived from it.
bool isEsp32Family(ChipFamily family);

// The ROM classes of the chips a user can name, in detection order:
// ESP8266, ESP32, ESP32-S2, ESP32-S3 beta 2, beta 3, ESP32-C3, ESP32-C6 beta.
const std::vector<const ChipTraits*>& romChips();
// Their option names in that order ("esp8266", ..., "esp32c6beta").
std::vector<std::string> chipOptionNames();
// A chip name as users write it, in option form: "ESP32-S2" -> "esp32s2".
std::string normalizeChipOption(std::string_view text);
// The ROM class table of an option name; FatalError "Unknown chip type" otherwise.
const ChipTraits& romChipByOption(std::string_view option);

// The header code of a flash size name in the chip's FLASH_SIZES; FatalError
// listing the supported names otherwise.
uint8_t flashSizeCode(const ChipTraits& chip, std::string_view name);
// "4MB" -> 4194304, "512KB" -> 524288, "2MB-c1" -> 2097152; absent for other text.
std::optional<uint64_t> flashSizeBytes(std::string_view name);
// The largest flash any chip of the family can have (the largest size the
// flash identification names): no flash address or image reaches past it.
uint64_t maxFlashSize();

// The capacity byte of a SPI flash identification and the size it means
// (DETECTED_FLASH_SIZES); absent for an unknown byte.
std::optional<std::string> detectedFlashSize(uint8_t capacityByte);
const std::vector<std::pair<uint8_t, std::string>>& DETECTED_FLASH_SIZES();

}  // namespace loader
