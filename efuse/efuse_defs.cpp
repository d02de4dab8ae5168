// The supported chips' eFuse definitions: the generated tables and the chip
// facts around them.
#include "efuse/efuse_defs.h"

#include <array>
#include <stdexcept>

#include "loader/chip_traits.h"

namespace efuse {

namespace {

#include "efuse/tables/esp32_table.inc"
#include "efuse/tables/esp32c3_table.inc"
#include "efuse/tables/esp32s2_table.inc"
#include "efuse/tables/esp32s3_table.inc"

// The eFuse peripheral's base on a chip, as the link knows it: the ESP32's
// read registers start at the base itself.
uint32_t baseOf(const loader::ChipTraits& traits) {
    if (traits.EFUSE_BASE) return *traits.EFUSE_BASE;
    return traits.EFUSE_RD_REG_BASE.value();
}

// The ESP32-S3 register file describes the production chip (eFuse base
// 0x60007000); the two beta chips have the same eFuse registers at the base
// the link uses for them.
const std::array<ChipDefs, 5>& table() {
    static const std::array<ChipDefs, 5> chips = {{
        {"esp32", "ESP32", "esp32.svd", ProgramStyle::Esp32, baseOf(loader::esp32Traits()), kEsp32SvdBase, kEsp32Blocks,
         kEsp32Fields, kEsp32Program},
        {"esp32s2", "ESP32-S2", "esp32s2.svd", ProgramStyle::Esp32S2, baseOf(loader::esp32s2Traits()), kEsp32S2SvdBase,
         kEsp32S2Blocks, kEsp32S2Fields, kEsp32S2Program},
        {"esp32s3beta2", "ESP32-S3(beta2)", "esp32s3.svd", ProgramStyle::Esp32S2, baseOf(loader::esp32s3beta2Traits()),
         kEsp32S3SvdBase, kEsp32S3Blocks, kEsp32S3Fields, kEsp32S3Program},
        {"esp32s3beta3", "ESP32-S3(beta3)", "esp32s3.svd", ProgramStyle::Esp32S2, baseOf(loader::esp32s3beta3Traits()),
         kEsp32S3SvdBase, kEsp32S3Blocks, kEsp32S3Fields, kEsp32S3Program},
        {"esp32c3", "ESP32-C3", "esp32c3.svd", ProgramStyle::Esp32S2, baseOf(loader::esp32c3Traits()), kEsp32C3SvdBase,
         kEsp32C3Blocks, kEsp32C3Fields, kEsp32C3Program},
    }};
    return chips;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

const BlockDef* ChipDefs::block(unsigned index) const {
    for (const auto& b : blocks) {
        if (b.index == index) return &b;
    }
    return nullptr;
}

const BlockDef* ChipDefs::findBlock(std::string_view name) const {
    for (const auto& b : blocks) {
        if (sameIgnoringCase(b.name, name) || (!b.alias.empty() && sameIgnoringCase(b.alias, name))) return &b;
    }
    if (!name.empty() && name.size() <= 2 && name.find_first_not_of("0123456789") == std::string_view::npos) {
        return block(unsigned(std::stoul(std::string(name))));
    }
    return nullptr;
}

const FieldDef* ChipDefs::findField(std::string_view name) const {
    for (const auto& f : fields) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

const FieldDef& ChipDefs::field(std::string_view name) const {
    const FieldDef* found = findField(name);
    if (found == nullptr)
        throw std::logic_error("no eFuse field " + std::string(name) + " on " + std::string(chipName));
    return *found;
}

std::span<const ChipDefs> supportedChips() {
    return table();
}

const ChipDefs* defsForOption(std::string_view option) {
    if (option == "auto") option = "esp32";
    for (const auto& chip : table()) {
        if (chip.option == option) return &chip;
    }
    return nullptr;
}

const ChipDefs* defsForChipName(std::string_view chipName) {
    for (const auto& chip : table()) {
        if (chip.chipName == chipName) return &chip;
    }
    return nullptr;
}

}  // namespace efuse
