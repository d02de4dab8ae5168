// eFuse layout shared by the ESP32-S2, ESP32-S3 and ESP32-C3 families: the
// MAC words and the key purpose fields.
#include "loader/chips.h"

namespace loader {

namespace {

// Where the 4-bit purpose of each key block lives, relative to EFUSE_BASE.
struct KeyPurposeField {
    uint32_t offset;
    unsigned shift;
};
constexpr KeyPurposeField KEY_PURPOSE_FIELDS[6] = {
    {0x34, 24}, {0x34, 28}, {0x38, 0}, {0x38, 4}, {0x38, 8}, {0x38, 12},
};

}  // namespace

std::array<uint8_t, 6> ESP32NewerFamilyOps::read_mac(ESPLoader& chip) {
    uint32_t macReg = *chip.traits().MAC_EFUSE_REG;
    uint32_t mac0 = chip.read_reg(macReg);
    uint32_t mac1 = chip.read_reg(macReg + 4);
    return {static_cast<uint8_t>(mac1 >> 8),  static_cast<uint8_t>(mac1),      static_cast<uint8_t>(mac0 >> 24),
            static_cast<uint8_t>(mac0 >> 16), static_cast<uint8_t>(mac0 >> 8), static_cast<uint8_t>(mac0)};
}

uint32_t ESP32NewerFamilyOps::get_key_block_purpose(ESPLoader& chip, unsigned key_block) {
    if (key_block > 5) throw FatalError("Valid key block numbers must be in range 0-5");
    const KeyPurposeField& field = KEY_PURPOSE_FIELDS[key_block];
    return (chip.read_reg(*chip.traits().EFUSE_BASE + field.offset) >> field.shift) & 0x0F;
}

std::array<uint32_t, 6> ESP32NewerFamilyOps::key_purposes(ESPLoader& chip) {
    std::array<uint32_t, 6> purposes{};
    for (unsigned block = 0; block < purposes.size(); ++block) purposes[block] = chip.get_key_block_purpose(block);
    return purposes;
}

}  // namespace loader
