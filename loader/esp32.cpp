// The ESP32: eFuse readers, package and revision, description, features,
// MAC, flash supply regulator, flash encryption checks and slow flash reads.
#include <algorithm>
#include <cctype>

#include "loader/chips.h"

namespace loader {

namespace {

// Reads eFuse words and registers from a connected chip and decodes them into identity, features,
// MAC and flash encryption state. The eFuse readers turn a word number into a register address
// through read_efuse, then pick fields out with shifts or this bit test, whose n must be below 32.
// The description and feature list build on get_pkg_version. No result is kept, so asking again
// costs new register reads. The regulator override and the slow flash read act on the chip with
// commands of their own.
bool bit(uint32_t word, unsigned n) { return ((word >> n) & 1) != 0; }

// The flash supply regulator (VDDSDIO) control register and its fields.
constexpr uint32_t RTC_CNTL_SDIO_CONF_REG = 0x3FF48074;
constexpr uint32_t RTC_CNTL_XPD_SDIO_REG = 0x80000000;
// These three masks are two-bit voltage fields. The override fills all of them for 1.9V and leaves
// them at zero for 1.8V.
constexpr uint32_t RTC_CNTL_DREFH_SDIO_M = 0x60000000;
constexpr uint32_t RTC_CNTL_DREFM_SDIO_M = 0x18000000;
constexpr uint32_t RTC_CNTL_DREFL_SDIO_M = 0x06000000;
constexpr uint32_t RTC_CNTL_SDIO_FORCE = 0x00400000;
constexpr uint32_t RTC_CNTL_SDIO_PD_EN = 0x00200000;

// The system controller date register; bit 31 is chip revision bit 2.
constexpr uint32_t SYSCON_DATE_OFFSET = 0x7C;

// The ROM reads flash in blocks of at most this many bytes.
constexpr uint32_t READ_FLASH_SLOW_BLOCK = 64;

}  // namespace

uint32_t ESP32ROM::read_efuse(unsigned n) { return read_reg(*traits().EFUSE_RD_REG_BASE + 4 * n); }

uint32_t ESP32ROM::get_pkg_version() {
    uint32_t word3 = read_efuse(3);
    // Bits 9-11 are the low three bits and bit 2 becomes bit 3, giving 0-15. With 5 in bits 9-11
    // and bit 2 set, the result is 5 + 8 = 13.
    return ((word3 >> 9) & 0x07) + (((word3 >> 2) & 0x01) << 3);
}

uint32_t ESP32ROM::get_chip_revision() {
    uint32_t word3 = read_efuse(3);
    uint32_t word5 = read_efuse(5);
    uint32_t date = read_reg(*traits().DR_REG_SYSCON_BASE + SYSCON_DATE_OFFSET);
    bool rev0 = bit(word3, 15);
    bool rev1 = bit(word5, 20);
    bool rev2 = bit(date, 31);
    // The first clear bit ends the count, whatever the later ones hold: rev0 and rev1 set with
    // rev2 clear gives 2, while rev2 set alone gives 0.
    if (!rev0) return 0;
    if (!rev1) return 1;
    if (!rev2) return 2;
    return 3;
}

std::string ESP32ROM::get_chip_description() {
    uint32_t pkg = get_pkg_version();
    uint32_t revision = get_chip_revision();
    bool singleCore = bit(read_efuse(3), 0);
    std::string name;
    switch (pkg) {
        case 0: name = singleCore ? "ESP32-S0WDQ6" : "ESP32-D0WDQ6"; break;
        case 1: name = singleCore ? "ESP32-S0WD" : "ESP32-D0WD"; break;
        case 2: name = "ESP32-D2WD"; break;
        case 4: name = "ESP32-U4WDH"; break;
        case 5: name = revision == 3 ? "ESP32-PICO-V3" : "ESP32-PICO-D4"; break;
        case 6: name = "ESP32-PICO-V3-02"; break;
        default: name = "unknown ESP32"; break;
    }
    // The prefix also matches ESP32-D0WDQ6, so that name takes the suffix too. Single-core and
    // PICO names do not.
    if (revision == 3 && name.starts_with("ESP32-D0WD")) name += "-V3";
    return fmt::format("{} (revision {})", name, revision);
}

std::vector<std::string> ESP32ROM::get_chip_features() {
    std::vector<std::string> features = {"WiFi"};
    uint32_t word3 = read_efuse(3);
    // Bit 1 is a disable flag: Bluetooth is listed when it is clear.
    if (!bit(word3, 1)) features.emplace_back("BT");
    features.emplace_back(bit(word3, 0) ? "Single Core" : "Dual Core");
    // Bit 12 picks the rating only when bit 13 is set; otherwise no frequency is listed.
    if (bit(word3, 13)) features.emplace_back(bit(word3, 12) ? "160MHz" : "240MHz");
    uint32_t pkg = get_pkg_version();
    if (pkg == 2 || pkg == 4 || pkg == 5 || pkg == 6) features.emplace_back("Embedded Flash");
    if (pkg == 6) features.emplace_back("Embedded PSRAM");
    uint32_t word4 = read_efuse(4);
    if (((word4 >> 8) & 0x1F) != 0) features.emplace_back("VRef calibration in efuse");
    if (bit(word3, 14)) features.emplace_back("BLK3 partially reserved");
    static const char* const codingSchemes[] = {"None", "3/4", "Repeat (UNSUPPORTED)", "Invalid"};
    uint32_t word6 = read_efuse(6);
    // The mask limits the index to 0-3, matching the four names above.
    features.push_back(fmt::format("Coding Scheme {}", codingSchemes[word6 & 0x03]));
    return features;
}

std::array<uint8_t, 6> ESP32ROM::read_mac() {
    uint32_t word2 = read_efuse(2);
    uint32_t word1 = read_efuse(1);
    // Word 2 holds the first two bytes and word 1 the other four, high byte first. 0x0000A1B2 and
    // 0xC3D4E5F6 give A1:B2:C3:D4:E5:F6.
    return {static_cast<uint8_t>(word2 >> 8), static_cast<uint8_t>(word2),       static_cast<uint8_t>(word1 >> 24),
            static_cast<uint8_t>(word1 >> 16), static_cast<uint8_t>(word1 >> 8), static_cast<uint8_t>(word1)};
}

void ESP32ROM::override_vddsdio(const std::string& new_voltage) {
    // A chip whose traits carry a refusal text fails here, before the voltage is looked at or
    // anything is written.
    if (!traits().OVERRIDE_VDDSDIO_REFUSAL.empty()) {
        throw NotImplementedInROMError(traits().OVERRIDE_VDDSDIO_REFUSAL);
    }
    // Works on an upper-cased copy, because the comparisons with "OFF" and "1.9V" below are
    // case-sensitive.
    std::string voltage = new_voltage;
    std::transform(voltage.begin(), voltage.end(), voltage.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const auto& choices = traits().OVERRIDE_VDDSDIO_CHOICES;
    if (std::find(choices.begin(), choices.end(), voltage) == choices.end()) {
        throw FatalError("The only accepted VDDSDIO overrides are '1.8V', '1.9V' and 'OFF'");
    }
    // These two bits are set for every choice. The value ends up as 0x00600000 for OFF, 0x80600000
    // for 1.8V and 0xFE600000 for 1.9V.
    uint32_t value = RTC_CNTL_SDIO_FORCE | RTC_CNTL_SDIO_PD_EN;
    if (voltage != "OFF") value |= RTC_CNTL_XPD_SDIO_REG;
    if (voltage == "1.9V") value |= RTC_CNTL_DREFH_SDIO_M | RTC_CNTL_DREFM_SDIO_M | RTC_CNTL_DREFL_SDIO_M;
    write_reg(RTC_CNTL_SDIO_CONF_REG, value);
    print("VDDSDIO regulator set to {}", voltage);
}

bool ESP32ROM::is_flash_encryption_key_valid() {
    uint32_t word0 = read_efuse(0);
    // A read-protected key block means a key is there.
    if (bit(word0, 16)) return true;
    // Without read protection, one non-zero word in the block is enough to count as a key, and the
    // scan stops there.
    for (unsigned word = 14; word <= 20; ++word) {
        if (read_efuse(word) != 0) return true;
    }
    return false;
}

std::optional<uint32_t> ESP32ROM::get_flash_crypt_config() {
    uint32_t word0 = read_efuse(0);
    // Read-protected: reported as 0xF, which the encrypted write accepts.
    if (bit(word0, 19)) return 0xF;
    return (read_efuse(5) >> 28) & 0x0F;
}

Bytes ESP32ROM::read_flash_slow(uint32_t offset, uint32_t length, const ProgressCallback& progress) {
    Bytes data;
    data.reserve(length);
    while (data.size() < length) {
        // The last request shrinks to what remains, so a length of 150 is asked for as 64, 64 and
        // 22. A length of zero skips the loop and returns no data.
        uint32_t asked = std::min<uint32_t>(READ_FLASH_SLOW_BLOCK, length - static_cast<uint32_t>(data.size()));
        Bytes request = packWords({offset + static_cast<uint32_t>(data.size()), asked});
        Response block = check_command("read flash block", ESP_READ_FLASH_SLOW, request);
        if (block.data.size() < asked) {
            throw FatalError(
                fmt::format("Expected {} byte block, got {} bytes. Serial errors?", asked, block.data.size()));
        }
        // Bytes beyond those asked for are dropped, which keeps the next offset right and the
        // total from passing length.
        data.insert(data.end(), block.data.begin(), block.data.begin() + asked);
        // With 64-byte blocks this reports after every 16th block and once at the end.
        if (progress && (data.size() % 1024 == 0 || data.size() == length)) progress(data.size(), length);
    }
    return data;
}

}  // namespace loader
