// The ESP32-S3 beta chips, through their common base ESP32S3ROM.
#include "loader/chips.h"
#include "loader/key_purpose.h"

namespace loader {

// Gives fixed answers for description and features, refuses package and revision queries, and
// hands MAC and key purpose reads to the shared family helpers.
uint32_t ESP32S3ROM::get_pkg_version() { notSupported("get_pkg_version"); }
uint32_t ESP32S3ROM::get_chip_revision() { notSupported("get_chip_revision"); }
std::string ESP32S3ROM::get_chip_description() { return "ESP32-S3"; }
std::vector<std::string> ESP32S3ROM::get_chip_features() { return {"WiFi", "BLE"}; }
std::array<uint8_t, 6> ESP32S3ROM::read_mac() { return ESP32NewerFamilyOps::read_mac(*this); }

uint32_t ESP32S3ROM::get_key_block_purpose(unsigned key_block) {
    return ESP32NewerFamilyOps::get_key_block_purpose(*this, key_block);
}

bool ESP32S3ROM::is_flash_encryption_key_valid() {
    // key_purposes calls back into get_key_block_purpose for blocks 0 to 5, so this check costs
    // six register reads.
    return hasXtsAesKey(ESP32NewerFamilyOps::key_purposes(*this));
}

}  // namespace loader
