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

// One chip's row: its option and CHIP_NAME are the link's, from the chip's
// traits, so a chip is named in one place.
ChipDefs chipDefs(const loader::ChipTraits& traits, std::string_view tableName, ProgramStyle style, uint32_t svdBase,
                  std::span<const BlockDef> blocks, std::span<const FieldDef> fields,
                  std::span<const FieldAlias> aliases, ProgramDef program) {
    return {traits.chip_option_name, traits.CHIP_NAME, tableName, style, baseOf(traits), svdBase, blocks, fields,
            aliases, program};
}

// The ESP32-S3 register file describes the production chip (eFuse base
// 0x60007000); the two beta chips have the same eFuse registers at the base
// the link uses for them.
const std::array<ChipDefs, 5>& table() {
    static const std::array<ChipDefs, 5> chips = {{
        chipDefs(loader::esp32Traits(), "esp32.svd", ProgramStyle::Esp32, kEsp32SvdBase, kEsp32Blocks, kEsp32Fields,
                 kEsp32FieldAliases, kEsp32Program),
        chipDefs(loader::esp32s2Traits(), "esp32s2.svd", ProgramStyle::Esp32S2, kEsp32S2SvdBase, kEsp32S2Blocks,
                 kEsp32S2Fields, kEsp32S2FieldAliases, kEsp32S2Program),
        chipDefs(loader::esp32s3beta2Traits(), "esp32s3.svd", ProgramStyle::Esp32S2, kEsp32S3SvdBase, kEsp32S3Blocks,
                 kEsp32S3Fields, kEsp32S3FieldAliases, kEsp32S3Program),
        chipDefs(loader::esp32s3beta3Traits(), "esp32s3.svd", ProgramStyle::Esp32S2, kEsp32S3SvdBase, kEsp32S3Blocks,
                 kEsp32S3Fields, kEsp32S3FieldAliases, kEsp32S3Program),
        chipDefs(loader::esp32c3Traits(), "esp32c3.svd", ProgramStyle::Esp32S2, kEsp32C3SvdBase, kEsp32C3Blocks,
                 kEsp32C3Fields, kEsp32C3FieldAliases, kEsp32C3Program),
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
    for (const auto& a : aliases) {
        if (a.alias == name) return findField(a.field);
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

std::vector<std::string> chipOptions() {
    std::vector<std::string> options{"auto"};
    for (const auto& chip : table()) options.emplace_back(chip.option);
    return options;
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
