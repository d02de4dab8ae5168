// The ESP8266: OTP words instead of an eFuse block, the ESP8285 variants,
// chip id, MAC with its vendor prefixes, and the ROM erase-size workaround.
#include "loader/chips.h"

namespace loader {

namespace {

// The OTP words, lowest first.
constexpr uint32_t ESP_OTP_MAC0 = 0x3FF00050;
constexpr uint32_t ESP_OTP_MAC1 = 0x3FF00054;
constexpr uint32_t ESP_OTP_MAC2 = 0x3FF00058;
constexpr uint32_t ESP_OTP_MAC3 = 0x3FF0005C;

// Vendor prefixes chosen by bits 23-16 of the second OTP word when the last one is empty.
constexpr std::array<uint8_t, 3> OUI_0 = {0x18, 0xFE, 0x34};
constexpr std::array<uint8_t, 3> OUI_1 = {0xAC, 0xD0, 0x74};

constexpr uint32_t ERASE_SECTOR_SIZE = 4096;
constexpr uint32_t ERASE_SECTORS_PER_BLOCK = 16;

// Bit n of the 128-bit value whose word 0 holds bits 0-31.
bool efuseBit(const std::array<uint32_t, 4>& words, unsigned n) { return ((words[n / 32] >> (n % 32)) & 1) != 0; }

// Embedded flash size in MB of an ESP8285, when the bits name one.
std::optional<int> embeddedFlashSize(const std::array<uint32_t, 4>& efuses) {
    bool b4 = efuseBit(efuses, 4), b121 = efuseBit(efuses, 121);
    bool b122 = efuseBit(efuses, 122), b123 = efuseBit(efuses, 123);
    if (b4 && !b121) {
        if (!b123 && !b122) return 1;
        if (!b123 && b122) return 2;
    }
    if (!b4 && b121) {
        if (!b123 && !b122) return 2;
        if (!b123 && b122) return 4;
    }
    return std::nullopt;
}

}  // namespace

std::array<uint32_t, 4> ESP8266ROM::get_efuses() {
    // Read from the top word down; words[0] holds bits 0-31.
    std::array<uint32_t, 4> words{};
    words[3] = read_reg(ESP_OTP_MAC3);
    words[2] = read_reg(ESP_OTP_MAC2);
    words[1] = read_reg(ESP_OTP_MAC1);
    words[0] = read_reg(ESP_OTP_MAC0);
    return words;
}

std::string ESP8266ROM::get_chip_description() {
    std::array<uint32_t, 4> efuses = get_efuses();
    bool isEsp8285 = efuseBit(efuses, 4) || efuseBit(efuses, 80);
    if (!isEsp8285) return "ESP8266EX";
    bool highTemperature = efuseBit(efuses, 5);
    std::optional<int> size = embeddedFlashSize(efuses);
    if (size == 1) return highTemperature ? "ESP8285H08" : "ESP8285N08";
    if (size == 2) return highTemperature ? "ESP8285H16" : "ESP8285N16";
    return "ESP8285";
}

std::vector<std::string> ESP8266ROM::get_chip_features() {
    std::vector<std::string> features = {"WiFi"};
    if (get_chip_description().find("ESP8285") != std::string::npos) features.emplace_back("Embedded Flash");
    return features;
}

uint32_t ESP8266ROM::chip_id() {
    uint32_t mac0 = read_reg(ESP_OTP_MAC0);
    uint32_t mac1 = read_reg(ESP_OTP_MAC1);
    return (mac0 >> 24) | ((mac1 & 0xFFFFFF) << 8);
}

std::array<uint8_t, 6> ESP8266ROM::read_mac() {
    uint32_t mac0 = read_reg(ESP_OTP_MAC0);
    uint32_t mac1 = read_reg(ESP_OTP_MAC1);
    uint32_t mac3 = read_reg(ESP_OTP_MAC3);
    std::array<uint8_t, 3> oui{};
    if (mac3 != 0) {
        oui = {static_cast<uint8_t>(mac3 >> 16), static_cast<uint8_t>(mac3 >> 8), static_cast<uint8_t>(mac3)};
    } else if (((mac1 >> 16) & 0xFF) == 0) {
        oui = OUI_0;
    } else if (((mac1 >> 16) & 0xFF) == 1) {
        oui = OUI_1;
    } else {
        throw FatalError("Unknown OUI");
    }
    return {oui[0], oui[1], oui[2], static_cast<uint8_t>(mac1 >> 8), static_cast<uint8_t>(mac1),
            static_cast<uint8_t>(mac0 >> 24)};
}

// The ROM erases the first partial 64 KB block twice over when asked for a
// region, so it is asked for less: the figure that makes it erase exactly
// the sectors wanted.
uint32_t ESP8266ROM::get_erase_size(uint32_t offset, uint32_t size) {
    uint32_t sectors = (size + ERASE_SECTOR_SIZE - 1) / ERASE_SECTOR_SIZE;
    uint32_t startSector = offset / ERASE_SECTOR_SIZE;
    uint32_t head = ERASE_SECTORS_PER_BLOCK - (startSector % ERASE_SECTORS_PER_BLOCK);
    if (sectors < head) head = sectors;
    if (sectors < 2 * head) return (sectors + 1) / 2 * ERASE_SECTOR_SIZE;
    return (sectors - head) * ERASE_SECTOR_SIZE;
}

}  // namespace loader
