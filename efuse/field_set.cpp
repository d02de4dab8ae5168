// The field set (see field_set.h).
#include "efuse/field_set.h"

#include <stdexcept>

#include <fmt/format.h>

#include "efuse/bits.h"
#include "efuse/coding.h"
#include "efuse/field_units.h"

namespace efuse {

bool FieldValue::asBool() const {
    if (auto* flag = std::get_if<bool>(&value_)) return *flag;
    if (auto* number = std::get_if<uint64_t>(&value_)) return *number != 0;
    // Bytes are the only alternative left, so std::get cannot throw here; an empty run counts as
    // false.
    for (uint8_t b : std::get<std::vector<uint8_t>>(value_)) {
        if (b != 0) return true;
    }
    return false;
}

uint64_t FieldValue::asNumber() const {
    if (auto* flag = std::get_if<bool>(&value_)) return *flag ? 1 : 0;
    if (auto* number = std::get_if<uint64_t>(&value_)) return *number;
    throw std::logic_error("a field of bytes has no number value");
}

const std::vector<uint8_t>& FieldValue::bytes() const {
    if (auto* bytes = std::get_if<std::vector<uint8_t>>(&value_)) return *bytes;
    throw std::logic_error("the field's value is not bytes");
}

std::string EfuseField::text() const {
    // Tested before the value is looked at, because protected words can read as zero and would
    // otherwise pass for a real value.
    if (readProtected_) return "?? (read-protected)";
    // A unit takes precedence over the type, so the switch below sees only fields without one.
    if (def_->unit != FieldUnit::None) return unitText(*def_, value_);
    switch (def_->type) {
        case FieldType::Flag:
            return value_.asBool() ? "True" : "False";
        case FieldType::Number:
            return fmt::format("{}", value_.asNumber());
        case FieldType::Mac: {
            // The bytes are stored lowest first and printed in reverse: 03 02 01 c4 0a 24 becomes
            // 24:0a:c4:01:02:03. The field must supply six bytes.
            const auto& b = value_.bytes();
            return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", b[5], b[4], b[3], b[2], b[1], b[0]);
        }
        case FieldType::Key:
        case FieldType::Bytes:
            break;
    }
    std::string text;
    for (uint8_t b : value_.bytes()) text += fmt::format("{}{:02x}", text.empty() ? "" : " ", b);
    return text;
}

std::string EfuseField::summaryText() const {
    // A protected field gets no raw part, since its bits are not known.
    if (readProtected_ || def_->unit == FieldUnit::None) return text();
    return fmt::format("{} (raw {})", text(), rawText(*def_, value_));
}

std::string EfuseField::protection() const {
    return std::string(readProtected_ ? "-" : "R") + "/" + (writeProtected_ ? "-" : "W");
}

namespace {

bool bitSet(uint32_t mask, int bit) {
    return bit >= 0 && ((mask >> bit) & 1u) != 0;
}

}  // namespace

// The set keeps a pointer to chip, and its fields point into chip.fields, so the definitions must
// outlive the set.
EfuseFieldSet::EfuseFieldSet(const ChipDefs& chip, std::vector<std::vector<uint32_t>> words, FieldSetFlags flags)
    : chip_(&chip), flags_(flags), words_(std::move(words)) {
    // Words are matched to blocks by position, so both the number of blocks and each block's size
    // must agree before anything is decoded.
    if (words_.size() != chip.blocks.size()) throw std::logic_error("field set: wrong number of blocks");
    for (size_t i = 0; i < chip.blocks.size(); ++i) {
        if (words_[i].size() != chip.blocks[i].words) throw std::logic_error("field set: wrong block size");
    }
    const auto& block0 = blockWords(0);
    auto number = [&](std::string_view name) -> uint64_t {
        const FieldDef* def = chip.findField(name);
        // A field the chip lacks counts as 0, which for WR_DIS and RD_DIS means nothing is
        // protected.
        if (def == nullptr) return 0;
        return toNumber(getBits(block0, def->firstBit(), def->width));
    };
    // The protection masks and the coding scheme must be set before the loop below, which uses
    // them for every field.
    wrDis_ = uint32_t(number("WR_DIS"));
    rdDis_ = uint32_t(number("RD_DIS"));
    if (chip.style == ProgramStyle::Esp32) coding_ = codingSchemeFromValue(number("CODING_SCHEME"));

    fields_.reserve(chip.fields.size());
    for (const FieldDef& def : chip.fields) {
        // Dereferenced unchecked: each field in the table must name a block the chip has.
        const BlockDef& block = *chip.block(def.block);
        const auto& data = blockWords(def.block);
        const unsigned usable = usableBits(block, coding_);
        const unsigned first = def.firstBit();
        // If 192 bits are usable, a 256-bit field starting at bit 0 gets 192, which cuts a key to
        // 24 bytes. A field starting at or past the limit gets 0; testing that first keeps the
        // unsigned subtraction from wrapping.
        const unsigned usableWidth = first >= usable ? 0 : std::min<unsigned>(def.width, usable - first);
        auto bytes = getBits(data, first, def.width);
        FieldValue value;
        switch (def.type) {
            case FieldType::Flag:
                value = FieldValue(bytes[0] != 0);
                break;
            case FieldType::Number:
                value = FieldValue(toNumber(bytes));
                break;
            case FieldType::Key:
                // Only the usable part of a coded key block is the key.
                bytes.resize((usableWidth + 7) / 8);
                value = FieldValue(std::move(bytes));
                break;
            case FieldType::Mac:
            case FieldType::Bytes:
                value = FieldValue(std::move(bytes));
                break;
        }
        // Either the field's own bit or the one for its whole block is enough to protect it.
        const bool readProtected = bitSet(rdDis_, def.readProtectBit) || bitSet(rdDis_, block.readProtectBit);
        const bool writeProtected = bitSet(wrDis_, def.writeProtectBit) || bitSet(wrDis_, block.writeProtectBit);
        // Must come before the emplace_back, as the current size is the position the new field
        // will take. Positions, unlike pointers, stay valid if the set is copied.
        index_.emplace(std::string(def.name), fields_.size());
        fields_.emplace_back(def, std::move(value), usableWidth, readProtected, writeProtected);
    }
}

// The pointer returned belongs to the set and is valid only while the set lives. Table names are
// tried first; an alias is resolved to its table name and looked up again.
const EfuseField* EfuseFieldSet::find(std::string_view name) const {
    auto found = index_.find(name);
    if (found != index_.end()) return &fields_[found->second];
    const FieldDef* def = chip_->findField(name);  // by an alias
    if (def == nullptr) return nullptr;
    found = index_.find(def->name);
    return found == index_.end() ? nullptr : &fields_[found->second];
}

const std::vector<uint32_t>& EfuseFieldSet::blockWords(unsigned index) const {
    // Matches the block's own index, which need not equal its position in the table.
    for (size_t i = 0; i < chip_->blocks.size(); ++i) {
        if (chip_->blocks[i].index == index) return words_[i];
    }
    throw std::logic_error("field set: no such block");
}

std::shared_ptr<const EfuseFieldSet> readFieldSet(Connection& connection, const ChipDefs& chip, FieldSetFlags flags) {
    std::vector<std::vector<uint32_t>> words;
    for (const BlockDef& block : chip.blocks) {
        std::vector<uint32_t> blockWords(block.words, 0);
        // When skipped, the connection is not touched and the zeros stay, so the set still has
        // every field and passes the size checks.
        if (!flags.skipConnect) {
            for (unsigned w = 0; w < block.words; ++w) blockWords[w] = connection.read_reg(chip.readAddress(block, w));
        }
        words.push_back(std::move(blockWords));
    }
    return std::make_shared<const EfuseFieldSet>(chip, std::move(words), flags);
}

}  // namespace efuse
