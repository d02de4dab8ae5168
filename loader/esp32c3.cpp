// The ESP32-C3 and the ESP32-C6 beta, which reads its package and revision
// at the ESP32-C3's eFuse addresses.
#include "loader/chips.h"
#include "loader/key_purpose.h"

namespace loader {

uint32_t ESP32C3ROM::get_pkg_version() { return (read_reg(*traits().EFUSE_BLK1_WORD3_REG) >> 21) & 0x0F; }

uint32_t ESP32C3ROM::get_chip_revision() { return (read_reg(*traits().EFUSE_BLK1_WORD3_REG) >> 18) & 0x07; }

std::string ESP32C3ROM::get_chip_description() {
    const char* name = get_pkg_version() == 0 ? "ESP32-C3" : "unknown ESP32-C3";
    return fmt::format("{} (revision {})", name, get_chip_revision());
}

// The ESP32-C3 spells it with a hyphen.
std::vector<std::string> ESP32C3ROM::get_chip_features() { return {"Wi-Fi"}; }

std::array<uint8_t, 6> ESP32C3ROM::read_mac() { return ESP32NewerFamilyOps::read_mac(*this); }

uint32_t ESP32C3ROM::get_key_block_purpose(unsigned key_block) {
    return ESP32NewerFamilyOps::get_key_block_purpose(*this, key_block);
}

// Only XTS-AES-128 keys exist on the ESP32-C3.
bool ESP32C3ROM::is_flash_encryption_key_valid() {
    return hasPurpose(ESP32NewerFamilyOps::key_purposes(*this), KEY_PURPOSE_XTS_AES_128_KEY);
}

std::string ESP32C6BETAROM::get_chip_description() {
    const char* name = get_pkg_version() == 0 ? "ESP32-C6" : "unknown ESP32-C6";
    return fmt::format("{} (revision {})", name, get_chip_revision());
}

}  // namespace loader
