// The constants of every loader class, in the order of the class tree:
// ESPLoader, ESP8266ROM, ESP32ROM and its descendants, then the stub loader
// classes. Each table starts from its base class's table.
#include "loader/chip_traits.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "loader/errors.h"

namespace loader {

// Builds one constant table per chip by copying a parent's table and overwriting the fields that
// differ, so a change to a parent reaches every descendant that does not set that field itself.
// Each accessor keeps its table in a function-local static; asking for the parent inside the
// initializer makes sure the parent is complete first, whatever accessor is called first. Stub
// tables are copies of the ROM tables with a few transfer settings changed. The remaining
// functions search these tables by option name and turn flash size names into header codes or byte
// counts.
const ChipTraits& espLoaderTraits() {
    static const ChipTraits t = [] {
        ChipTraits c;
        c.CHIP_NAME = "Espressif device";
        return c;
    }();
    return t;
}

const ChipTraits& esp8266Traits() {
    static const ChipTraits t = [] {
        ChipTraits c = espLoaderTraits();
        c.family = ChipFamily::esp8266;
        c.CHIP_NAME = "ESP8266";
        c.named_as_wrong_chip = true;
        c.chip_option_name = "esp8266";
        // No value means there is no id, which differs from the real id 0 used by the ESP32.
        c.IMAGE_CHIP_ID = std::nullopt;  // its images carry no chip id
        c.CHIP_DETECT_MAGIC_VALUE = {0xFFF0C101};
        c.STUB_CLASS = "ESP8266StubLoader";
        c.BOOTLOADER_IMAGE = "ESP8266ROMFirmwareImage";
        c.UART_CLKDIV_REG = 0x60000014;
        c.XTAL_CLK_DIVIDER = 2;
        c.SPI_REG_BASE = 0x60000200;
        c.SPI_USR_OFFS = 0x1C;
        c.SPI_USR1_OFFS = 0x20;
        c.SPI_USR2_OFFS = 0x24;
        c.SPI_W0_OFFS = 0x40;
        // The codes do not follow the sizes: 512KB is 0x00 and 256KB is 0x10. Each code uses only
        // the high nibble, which leaves the low nibble of header byte 3 for the frequency.
        // flashSizeCode lists the names in this order in its error text.
        c.FLASH_SIZES = {{"512KB", 0x00}, {"256KB", 0x10}, {"1MB", 0x20},    {"2MB", 0x30}, {"4MB", 0x40},
                         {"2MB-c1", 0x50}, {"4MB-c1", 0x60}, {"8MB", 0x80}, {"16MB", 0x90}};
        c.BOOTLOADER_FLASH_OFFSET = 0x0;
        c.OVERRIDE_VDDSDIO_REFUSAL = "Overriding VDDSDIO setting only applies to ESP32";
        // Each region is a name, a start and an exclusive end, as ImageSegment::get_memory_type
        // reads them.
        c.MEMORY_MAP = {
            {"DPORT", 0x3FF00000, 0x3FF00010},
            {"DRAM", 0x3FFE8000, 0x40000000},
            {"IRAM", 0x40100000, 0x40108000},
            {"IROM", 0x40201010, 0x402E1010},
        };
        return c;
    }();
    return t;
}

const ChipTraits& esp32Traits() {
    static const ChipTraits t = [] {
        ChipTraits c = espLoaderTraits();
        c.family = ChipFamily::esp32;
        c.CHIP_NAME = "ESP32";
        c.named_as_wrong_chip = true;
        c.chip_option_name = "esp32";
        // Zero is a real id here, so code must test whether the optional holds a value and not
        // whether the id is nonzero.
        c.IMAGE_CHIP_ID = 0;
        c.CHIP_DETECT_MAGIC_VALUE = {0x00F01D83};
        c.STUB_CLASS = "ESP32StubLoader";
        c.BOOTLOADER_IMAGE = "ESP32FirmwareImage";
        c.STATUS_BYTES_LENGTH = 4;
        c.IROM_MAP_START = 0x400D0000;
        c.IROM_MAP_END = 0x40400000;
        c.DROM_MAP_START = 0x3F400000;
        c.DROM_MAP_END = 0x3F800000;
        c.SPI_REG_BASE = 0x3FF42000;
        c.SPI_USR_OFFS = 0x1C;
        c.SPI_USR1_OFFS = 0x20;
        c.SPI_USR2_OFFS = 0x24;
        c.SPI_MOSI_DLEN_OFFS = 0x28;
        c.SPI_MISO_DLEN_OFFS = 0x2C;
        c.SPI_W0_OFFS = 0x80;
        c.EFUSE_RD_REG_BASE = 0x3FF5A000;
        c.EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT_REG = 0x3FF5A018;
        c.EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT = 0x80;
        c.DR_REG_SYSCON_BASE = 0x3FF66000;
        c.UART_CLKDIV_REG = 0x3FF40014;
        c.XTAL_CLK_DIVIDER = 1;
        // The same name has another code than on the ESP8266: "4MB" is 0x20 here and 0x40 there. A
        // code is therefore meaningful only together with its chip. The descendants inherit this
        // list unchanged.
        c.FLASH_SIZES = {{"1MB", 0x00}, {"2MB", 0x10}, {"4MB", 0x20}, {"8MB", 0x30}, {"16MB", 0x40}};
        c.BOOTLOADER_FLASH_OFFSET = 0x1000;
        c.FLASH_ENCRYPTED_WRITE_ALIGN = 32;
        c.OVERRIDE_VDDSDIO_CHOICES = {"1.8V", "1.9V", "OFF"};
        c.OVERRIDE_VDDSDIO_REFUSAL = "";
        // Regions overlap and a name may occur twice, as IROM does. Address 0x3FFE0000 lies in
        // BYTE_ACCESSIBLE, DRAM and DIRAM_DRAM, and get_memory_type returns them in this order, so
        // reordering the rows changes the printed text.
        c.MEMORY_MAP = {
            {"PADDING", 0x00000000, 0x00010000},
            {"DROM", 0x3F400000, 0x3F800000},
            {"EXTRAM_DATA", 0x3F800000, 0x3FC00000},
            {"RTC_DRAM", 0x3FF80000, 0x3FF82000},
            {"BYTE_ACCESSIBLE", 0x3FF90000, 0x40000000},
            {"DRAM", 0x3FFAE000, 0x40000000},
            {"DIRAM_DRAM", 0x3FFE0000, 0x3FFFFFFC},
            {"IROM", 0x40000000, 0x40070000},
            {"CACHE_PRO", 0x40070000, 0x40078000},
            {"CACHE_APP", 0x40078000, 0x40080000},
            {"IRAM", 0x40080000, 0x400A0000},
            {"DIRAM_IRAM", 0x400A0000, 0x400BFFFC},
            {"RTC_IRAM", 0x400C0000, 0x400C2000},
            {"IROM", 0x400D0000, 0x40400000},
            {"RTC_DATA", 0x50000000, 0x50002000},
        };
        return c;
    }();
    return t;
}

const ChipTraits& esp32s2Traits() {
    static const ChipTraits t = [] {
        // Starting from the ESP32 means that whatever is not set below stays as it is there, for
        // example FLASH_SIZES, STATUS_BYTES_LENGTH and UART_CLKDIV_REG. Check this list too when
        // an ESP32 value changes.
        ChipTraits c = esp32Traits();
        c.family = ChipFamily::esp32s2;
        c.CHIP_NAME = "ESP32-S2";
        c.named_as_wrong_chip = true;
        c.chip_option_name = "esp32s2";
        c.IMAGE_CHIP_ID = 2;
        c.CHIP_DETECT_MAGIC_VALUE = {0x000007C6};
        c.STUB_CLASS = "ESP32S2StubLoader";
        c.BOOTLOADER_IMAGE = "ESP32S2FirmwareImage";
        c.ROM_FLASH_BEGIN_HAS_ENCRYPT_WORD = true;
        c.ROM_ENCRYPTED_WRITE_IS_PLAIN = true;
        c.IROM_MAP_START = 0x40080000;
        c.IROM_MAP_END = 0x40B80000;
        c.DROM_MAP_START = 0x3F000000;
        c.DROM_MAP_END = 0x3F3F0000;
        c.SPI_REG_BASE = 0x3F402000;
        c.SPI_USR_OFFS = 0x18;
        c.SPI_USR1_OFFS = 0x1C;
        c.SPI_USR2_OFFS = 0x20;
        c.SPI_MOSI_DLEN_OFFS = 0x24;
        c.SPI_MISO_DLEN_OFFS = 0x28;
        c.SPI_W0_OFFS = 0x58;
        c.EFUSE_BASE = 0x3F41A000;
        c.EFUSE_RD_REG_BASE = 0x3F41A030;
        c.MAC_EFUSE_REG = 0x3F41A044;
        // Word 3 of the block that begins at MAC_EFUSE_REG: 0x3F41A044 plus 3 words of 4 bytes is
        // 0x3F41A050.
        c.EFUSE_BLK1_WORD3_REG = 0x3F41A050;
        c.EFUSE_BLK2_WORD4_REG = 0x3F41A06C;
        c.EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT_REG = 0x3F41A030;
        // A mask with a single bit, bit 19, within the register named on the line above. The ESP32
        // uses bit 7 of another register, so both fields have to be replaced together.
        c.EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT = 0x00080000;
        // Cleared explicitly, because the copy would otherwise carry the ESP32's register address.
        c.DR_REG_SYSCON_BASE = std::nullopt;
        c.UART_DATE_REG_ADDR = 0x60000078;
        c.FIXED_CRYSTAL_MHZ = 40;
        c.BOOTLOADER_FLASH_OFFSET = 0x1000;
        c.FLASH_ENCRYPTED_WRITE_ALIGN = 16;
        // Emptied for the same reason: without this the ESP32's voltage choices would be
        // inherited. The refusal text has to be set too, since the inherited one is empty.
        c.OVERRIDE_VDDSDIO_CHOICES = {};
        c.OVERRIDE_VDDSDIO_REFUSAL = "VDD_SDIO overrides are not supported for ESP32-S2";
        c.MEMORY_MAP = {
            {"PADDING", 0x00000000, 0x00010000},
            {"DROM", 0x3F000000, 0x3FF80000},
            {"EXTRAM_DATA", 0x3F500000, 0x3FF80000},
            {"RTC_DRAM", 0x3FF9E000, 0x3FFA0000},
            {"BYTE_ACCESSIBLE", 0x3FF9E000, 0x40000000},
            {"MEM_INTERNAL", 0x3FF9E000, 0x40072000},
            {"DRAM", 0x3FFB0000, 0x40000000},
            {"IROM_MASK", 0x40000000, 0x4001A100},
            {"IRAM", 0x40020000, 0x40070000},
            {"RTC_IRAM", 0x40070000, 0x40072000},
            {"IROM", 0x40080000, 0x40800000},
            {"RTC_DATA", 0x50000000, 0x50002000},
        };
        return c;
    }();
    return t;
}

// Holds what the two ESP32-S3 betas share. It is not listed in romChips, so no option name selects
// it, and each beta fills in the identity fields that are blanked here.
const ChipTraits& esp32s3Traits() {
    static const ChipTraits t = [] {
        ChipTraits c = esp32Traits();
        c.family = ChipFamily::esp32s3;
        c.CHIP_NAME = "ESP32-S3";
        c.named_as_wrong_chip = false;
        c.chip_option_name = "";  // only the base of the two betas
        // Identity fields are reset so that a descendant that forgets to set one does not pass for
        // an ESP32.
        c.IMAGE_CHIP_ID = std::nullopt;
        c.CHIP_DETECT_MAGIC_VALUE = {};
        c.STUB_CLASS = "";
        c.BOOTLOADER_IMAGE = "";
        c.ROM_FLASH_BEGIN_HAS_ENCRYPT_WORD = true;
        c.ROM_ENCRYPTED_WRITE_IS_PLAIN = false;
        c.IROM_MAP_START = 0x42000000;
        c.IROM_MAP_END = 0x44000000;
        c.DROM_MAP_START = 0x3C000000;
        c.DROM_MAP_END = 0x3E000000;
        c.SPI_REG_BASE = 0x60002000;
        c.SPI_USR_OFFS = 0x18;
        c.SPI_USR1_OFFS = 0x1C;
        c.SPI_USR2_OFFS = 0x20;
        c.SPI_MOSI_DLEN_OFFS = 0x24;
        c.SPI_MISO_DLEN_OFFS = 0x28;
        c.SPI_W0_OFFS = 0x58;
        c.EFUSE_BASE = 0x6001A000;
        c.EFUSE_RD_REG_BASE = 0x6001A030;
        c.MAC_EFUSE_REG = 0x6001A044;
        c.EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT_REG = 0x6001A030;
        c.EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT = 0x00100000;
        c.DR_REG_SYSCON_BASE = std::nullopt;
        c.UART_DATE_REG_ADDR = 0x60000080;
        c.FIXED_CRYSTAL_MHZ = 40;
        c.BOOTLOADER_FLASH_OFFSET = 0x1000;
        c.FLASH_ENCRYPTED_WRITE_ALIGN = 16;
        c.OVERRIDE_VDDSDIO_CHOICES = {};
        c.OVERRIDE_VDDSDIO_REFUSAL = "VDD_SDIO overrides are not supported for ESP32-S3";
        // RTC_DRAM and RTC_IRAM cover the same range, so an address there reports both names.
        c.MEMORY_MAP = {
            {"PADDING", 0x00000000, 0x00010000},
            {"DROM", 0x3C000000, 0x3D000000},
            {"EXTRAM_DATA", 0x3D000000, 0x3E000000},
            {"RTC_DRAM", 0x600FE000, 0x60100000},
            {"BYTE_ACCESSIBLE", 0x3FC88000, 0x3FD00000},
            {"MEM_INTERNAL", 0x3FC88000, 0x403E2000},
            {"DRAM", 0x3FC88000, 0x3FD00000},
            {"IROM_MASK", 0x40000000, 0x4001A100},
            {"IRAM", 0x40370000, 0x403E0000},
            {"RTC_IRAM", 0x600FE000, 0x60100000},
            {"IROM", 0x42000000, 0x42800000},
            {"RTC_DATA", 0x50000000, 0x50002000},
        };
        return c;
    }();
    return t;
}

const ChipTraits& esp32s3beta2Traits() {
    static const ChipTraits t = [] {
        // Copies the shared S3 table, so registers, address maps and flash settings are changed
        // there and only identity is set here.
        ChipTraits c = esp32s3Traits();
        c.family = ChipFamily::esp32s3beta2;
        c.CHIP_NAME = "ESP32-S3(beta2)";
        c.named_as_wrong_chip = true;
        c.chip_option_name = "esp32s3beta2";
        c.IMAGE_CHIP_ID = 4;
        c.CHIP_DETECT_MAGIC_VALUE = {0xEB004136};
        c.STUB_CLASS = "ESP32S3BETA2StubLoader";
        c.BOOTLOADER_IMAGE = "ESP32S3BETA2FirmwareImage";
        return c;
    }();
    return t;
}

const ChipTraits& esp32s3beta3Traits() {
    static const ChipTraits t = [] {
        ChipTraits c = esp32s3Traits();
        c.family = ChipFamily::esp32s3beta3;
        c.CHIP_NAME = "ESP32-S3(beta3)";
        c.named_as_wrong_chip = true;
        c.chip_option_name = "esp32s3beta3";
        c.IMAGE_CHIP_ID = 6;
        c.CHIP_DETECT_MAGIC_VALUE = {0x00000009};
        c.STUB_CLASS = "ESP32S3BETA3StubLoader";
        c.BOOTLOADER_IMAGE = "ESP32S3BETA3FirmwareImage";
        return c;
    }();
    return t;
}

const ChipTraits& esp32c3Traits() {
    static const ChipTraits t = [] {
        ChipTraits c = esp32Traits();
        c.family = ChipFamily::esp32c3;
        c.CHIP_NAME = "ESP32-C3";
        c.named_as_wrong_chip = true;
        c.chip_option_name = "esp32c3";
        c.IMAGE_CHIP_ID = 5;
        // Two values belong to this one chip, which is why the field is a list.
        c.CHIP_DETECT_MAGIC_VALUE = {0x6921506F, 0x1B31506F};
        c.STUB_CLASS = "ESP32C3StubLoader";
        c.BOOTLOADER_IMAGE = "ESP32C3FirmwareImage";
        c.ROM_FLASH_BEGIN_HAS_ENCRYPT_WORD = true;
        c.ROM_ENCRYPTED_WRITE_IS_PLAIN = true;
        c.IROM_MAP_START = 0x42000000;
        c.IROM_MAP_END = 0x42800000;
        c.DROM_MAP_START = 0x3C000000;
        c.DROM_MAP_END = 0x3C800000;
        c.SPI_REG_BASE = 0x60002000;
        c.SPI_USR_OFFS = 0x18;
        c.SPI_USR1_OFFS = 0x1C;
        c.SPI_USR2_OFFS = 0x20;
        c.SPI_MOSI_DLEN_OFFS = 0x24;
        c.SPI_MISO_DLEN_OFFS = 0x28;
        c.SPI_W0_OFFS = 0x58;
        c.EFUSE_BASE = 0x60008800;
        c.EFUSE_RD_REG_BASE = 0x60008830;
        c.MAC_EFUSE_REG = 0x60008844;
        c.EFUSE_BLK1_WORD3_REG = 0x60008850;
        c.EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT_REG = 0x60008830;
        c.EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT = 0x00100000;
        c.DR_REG_SYSCON_BASE = std::nullopt;
        c.UART_DATE_REG_ADDR = 0x6000007C;
        c.FIXED_CRYSTAL_MHZ = 40;
        // Differs from the inherited 0x1000. _update_image_flash_params uses this offset to tell
        // which image gets its header rewritten, so for this chip it is the one written at address
        // 0.
        c.BOOTLOADER_FLASH_OFFSET = 0x0;
        c.FLASH_ENCRYPTED_WRITE_ALIGN = 16;
        c.OVERRIDE_VDDSDIO_CHOICES = {};
        c.OVERRIDE_VDDSDIO_REFUSAL = "VDD_SDIO overrides are not supported for ESP32-C3";
        c.MEMORY_MAP = {
            {"PADDING", 0x00000000, 0x00010000},
            {"DROM", 0x3C000000, 0x3C800000},
            {"DRAM", 0x3FC80000, 0x3FCE0000},
            {"BYTE_ACCESSIBLE", 0x3FC88000, 0x3FD00000},
            {"DROM_MASK", 0x3FF00000, 0x3FF20000},
            {"IROM_MASK", 0x40000000, 0x40060000},
            {"IROM", 0x42000000, 0x42800000},
            {"IRAM", 0x4037C000, 0x403E0000},
            {"RTC_IRAM", 0x50000000, 0x50002000},
            {"RTC_DRAM", 0x50000000, 0x50002000},
            {"MEM_INTERNAL2", 0x600FE000, 0x60100000},
        };
        return c;
    }();
    return t;
}

const ChipTraits& esp32c6betaTraits() {
    static const ChipTraits t = [] {
        // The parent is the ESP32-C3, not the ESP32, so the address maps, registers and bootloader
        // offset 0x0 come from there. A change to the C3 table therefore changes this chip too.
        ChipTraits c = esp32c3Traits();
        c.family = ChipFamily::esp32c6beta;
        c.CHIP_NAME = "ESP32-C6 BETA";
        c.named_as_wrong_chip = false;
        c.chip_option_name = "esp32c6beta";
        c.IMAGE_CHIP_ID = 7;
        c.CHIP_DETECT_MAGIC_VALUE = {0x0DA1806F};
        // STUB_CLASS stays ESP32C3StubLoader: the class has no stub of its own.
        c.BOOTLOADER_IMAGE = "ESP32C6BETAFirmwareImage";
        c.UART_DATE_REG_ADDR = 0x00000500;
        return c;
    }();
    return t;
}

// Returns a changed copy and leaves the ROM table as it was. Chip name, registers, memory map and
// flash sizes stay the same, while the status length becomes 2 even where the ROM uses 4, as on
// the ESP32.
ChipTraits stubTraitsOf(const ChipTraits& rom) {
    ChipTraits c = rom;
    c.IS_STUB = true;
    c.FLASH_WRITE_SIZE = 0x4000;
    c.STATUS_BYTES_LENGTH = 2;
    return c;
}

// Keeps the copy in a static, so the returned reference stays valid and repeated calls give the
// same object. The other stub accessors follow the same pattern.
const ChipTraits& esp8266StubTraits() {
    static const ChipTraits t = stubTraitsOf(esp8266Traits());
    return t;
}
const ChipTraits& esp32StubTraits() {
    static const ChipTraits t = stubTraitsOf(esp32Traits());
    return t;
}
const ChipTraits& esp32s2StubTraits() {
    static const ChipTraits t = stubTraitsOf(esp32s2Traits());
    return t;
}
const ChipTraits& esp32s3beta2StubTraits() {
    static const ChipTraits t = stubTraitsOf(esp32s3beta2Traits());
    return t;
}
const ChipTraits& esp32s3beta3StubTraits() {
    static const ChipTraits t = stubTraitsOf(esp32s3beta3Traits());
    return t;
}
// The C6 beta names this stub class in its STUB_CLASS, and no separate stub table exists for it
// here.
const ChipTraits& esp32c3StubTraits() {
    static const ChipTraits t = stubTraitsOf(esp32c3Traits());
    return t;
}

// Each code is the power of two of the size in bytes: 0x16 is 22, and 2 to the 22nd is 4194304, or
// 4MB. These are not the image header codes held in FLASH_SIZES.
const std::vector<std::pair<uint8_t, std::string>>& DETECTED_FLASH_SIZES() {
    static const std::vector<std::pair<uint8_t, std::string>> table = {
        {0x12, "256KB"}, {0x13, "512KB"}, {0x14, "1MB"},  {0x15, "2MB"},  {0x16, "4MB"},
        {0x17, "8MB"},   {0x18, "16MB"},  {0x19, "32MB"}, {0x1A, "64MB"},
    };
    return table;
}

std::optional<std::string> detectedFlashSize(uint8_t capacityByte) {
    for (const auto& [code, name] : DETECTED_FLASH_SIZES()) {
        if (code == capacityByte) return name;
    }
    // An unlisted code gives no value instead of a guessed size, so the caller has to choose a
    // fallback.
    return std::nullopt;
}

// Defined by exclusion: a new ChipFamily value counts as ESP32 family unless it is added here.
bool isEsp32Family(ChipFamily family) { return family != ChipFamily::generic && family != ChipFamily::esp8266; }

// The chips that a user can select. The pointers refer to the accessors' statics, so nobody frees
// them. The ESP32-S3 base stays out because its empty option name would match an empty option in
// romChipByOption.
const std::vector<const ChipTraits*>& romChips() {
    static const std::vector<const ChipTraits*> chips = {
        &esp8266Traits(),      &esp32Traits(),   &esp32s2Traits(),     &esp32s3beta2Traits(),
        &esp32s3beta3Traits(), &esp32c3Traits(), &esp32c6betaTraits(),
    };
    return chips;
}

std::vector<std::string> chipOptionNames() {
    std::vector<std::string> names;
    for (const ChipTraits* chip : romChips()) names.push_back(chip->chip_option_name);
    return names;
}

std::string normalizeChipOption(std::string_view text) {
    std::string name;
    for (char c : text) {
        // "ESP32-C3" becomes "esp32c3"; only hyphens are dropped, so spaces stay. The cast to
        // unsigned char is needed because tolower is undefined for negative values, which a plain
        // char can hold.
        if (c != '-') name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return name;
}

const ChipTraits& romChipByOption(std::string_view option) {
    for (const ChipTraits* chip : romChips()) {
        // An exact comparison, so callers pass text through normalizeChipOption first; "ESP32-C3"
        // as typed would end in the error below.
        if (chip->chip_option_name == option) return *chip;
    }
    throw FatalError(fmt::format("Unknown chip type '{}'", option));
}

uint8_t flashSizeCode(const ChipTraits& chip, std::string_view name) {
    // Collects the names passed over during the search. When the loop ends without a match it
    // holds the full list for the error message.
    std::string names;
    for (const FlashSize& size : chip.FLASH_SIZES) {
        if (size.name == name) return size.code;
        if (!names.empty()) names += ", ";
        names += size.name;
    }
    throw FatalError(
        fmt::format("Flash size '{}' is not supported by this chip type. Supported sizes: {}", name, names));
}

std::optional<uint64_t> flashSizeBytes(std::string_view name) {
    // A number of at most four digits, then "KB" or "MB", then an optional "-c1".
    size_t digits = 0;
    uint64_t value = 0;
    // The limit of four digits keeps the value far from overflow. A fifth digit stays in the unit,
    // so "10000KB" leaves "0KB" and is rejected.
    while (digits < name.size() && digits < 4 && std::isdigit(static_cast<unsigned char>(name[digits])) != 0) {
        value = value * 10 + static_cast<uint64_t>(name[digits] - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    std::string_view unit = name.substr(digits);
    // For "4MB-c1" the unit is "MB-c1", then "MB", which gives 4194304. The suffix marks a variant
    // and does not change the byte count.
    if (unit.ends_with("-c1")) unit.remove_suffix(3);
    // Units are case-sensitive and must match completely, so "4mb" and "4MBx" give no value.
    if (unit == "KB") return value * 1024;
    if (unit == "MB") return value * 1024 * 1024;
    return std::nullopt;
}

uint64_t maxFlashSize() {
    uint64_t largest = 0;
    // A name that does not parse counts as 0 and so cannot raise the maximum. With the present
    // table the result is 67108864, from "64MB"; a larger entry there also raises the limit that
    // merge_bin checks.
    for (const auto& [code, name] : DETECTED_FLASH_SIZES()) largest = std::max(largest, flashSizeBytes(name).value_or(0));
    return largest;
}

}  // namespace loader
