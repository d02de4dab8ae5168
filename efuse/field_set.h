// The field set: a chip's eFuse fields with the values read from it.
//
// get_efuses builds one from a connection: every eFuse word of the chip is
// read once, when the set is built, and the set keeps nothing of the
// connection. It is a mapping from field name to field: find() gives the
// field, or null for a name the chip does not have (a missing name, which
// callers tell apart from failures); a field's get() gives its value. A
// built set is immutable, so any thread may read it once it has been handed
// over.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "efuse/connection.h"
#include "efuse/efuse_defs.h"

namespace efuse {

// A field's value: a flag, a number, or bytes (MAC, key, other runs).
class FieldValue {
public:
    FieldValue() = default;
    explicit FieldValue(bool flag) : value_(flag) {}
    explicit FieldValue(uint64_t number) : value_(number) {}
    explicit FieldValue(std::vector<uint8_t> bytes) : value_(std::move(bytes)) {}

    bool isFlag() const { return std::holds_alternative<bool>(value_); }
    bool isNumber() const { return std::holds_alternative<uint64_t>(value_); }
    bool isBytes() const { return std::holds_alternative<std::vector<uint8_t>>(value_); }
    // True for a set flag, a non-zero number, or bytes not all zero.
    bool asBool() const;
    uint64_t asNumber() const;                  // flags as 0/1; std::logic_error for bytes
    const std::vector<uint8_t>& bytes() const;  // std::logic_error unless bytes
    bool operator==(const FieldValue& other) const = default;

private:
    std::variant<bool, uint64_t, std::vector<uint8_t>> value_{false};
};

class EfuseField {
public:
    EfuseField(const FieldDef& def, FieldValue value, unsigned usableWidth, bool readProtected, bool writeProtected)
        : def_(&def),
          value_(std::move(value)),
          usableWidth_(usableWidth),
          readProtected_(readProtected),
          writeProtected_(writeProtected) {}

    const FieldDef& def() const { return *def_; }
    const std::string_view name() const { return def_->name; }
    const FieldValue& get() const { return value_; }
    // The bits the block's coding scheme leaves usable (ESP32 blocks 1-3).
    unsigned usableWidth() const { return usableWidth_; }
    bool readProtected() const { return readProtected_; }
    bool writeProtected() const { return writeProtected_; }
    // The value as get_field shows it ("True", "3", "24:0a:c4:01:02:03", "00 11 ...",
    // and in its unit for a field that has one: "1121 mV", "3.3V").
    std::string text() const;
    // As the summary shows it: the text, and for a field with a unit its raw bits beside it ("1121 mV (0x03)").
    std::string summaryText() const;
    // "R/W", "R/-" (write-protected), "-/W" (read-protected) or "-/-".
    std::string protection() const;

private:
    const FieldDef* def_;
    FieldValue value_;
    unsigned usableWidth_;
    bool readProtected_;
    bool writeProtected_;
};

struct FieldSetFlags {
    bool skipConnect = false;  // built without contacting the chip: every word reads as 0
    bool debug = false;
    bool doNotConfirm = false;
};

class EfuseFieldSet {
public:
    // From the words of every block (in the order of chip.blocks).
    EfuseFieldSet(const ChipDefs& chip, std::vector<std::vector<uint32_t>> blockWords, FieldSetFlags flags);

    const ChipDefs& chip() const { return *chip_; }
    const FieldSetFlags& flags() const { return flags_; }
    // The field of that name or alias, or null when the chip has none.
    const EfuseField* find(std::string_view name) const;
    // Every field, in the order of the chip's table.
    const std::vector<EfuseField>& fields() const { return fields_; }
    // The words read from a block (by block index).
    const std::vector<uint32_t>& blockWords(unsigned index) const;
    // The ESP32's coding scheme of blocks 1-3 (None on the other chips).
    CodingScheme codingScheme() const { return coding_; }
    uint32_t writeDisabled() const { return wrDis_; }
    uint32_t readDisabled() const { return rdDis_; }

private:
    const ChipDefs* chip_;
    FieldSetFlags flags_;
    std::vector<std::vector<uint32_t>> words_;
    CodingScheme coding_ = CodingScheme::None;
    uint32_t wrDis_ = 0;
    uint32_t rdDis_ = 0;
    std::vector<EfuseField> fields_;
    std::map<std::string, size_t, std::less<>> index_;
};

// Reads every eFuse word of the chip through the connection (each once, in
// address order) and builds the set; with flags.skipConnect nothing is read.
std::shared_ptr<const EfuseFieldSet> readFieldSet(Connection& connection, const ChipDefs& chip, FieldSetFlags flags);

}  // namespace efuse
