// Burning eFuses: planning the new bits, checking them, confirming, and
// programming them through the chip's eFuse programming registers.
//
// A BurnPlan starts from the words of a field set and collects changes
// (field values, single bits, protect bits). Every change is checked when it
// is added: a write- or read-protected target, a value that does not fit, a
// value that would need a set bit cleared, a bit outside what the block's
// coding scheme leaves usable, a 3/4-coded block that already holds data, or
// a block this chip cannot be programmed in here; the first failure ends the
// command before anything is written. burn() asks for "BURN" (unless told
// not to), programs every changed block, reloads the read registers and
// checks that the chip now reads back exactly what was planned.
#pragma once

#include <istream>
#include <span>
#include <string>
#include <vector>

#include "efuse/connection.h"
#include "efuse/field_set.h"

namespace efuse {

// The value a text gives for a field (flag: 0/1/true/false; number: decimal
// or 0x/0o/0b; MAC: aa:bb:cc:dd:ee:ff; key and bytes: hexadecimal, byte 0
// first; a field with a unit: in its unit, see field_units.h). FatalError for
// text that is no such value or does not fit.
FieldValue parseFieldValue(const EfuseField& field, const std::string& text);

class BurnPlan {
public:
    explicit BurnPlan(const EfuseFieldSet& set);

    void setField(const EfuseField& field, const FieldValue& value);
    void setBlockBits(const BlockDef& block, std::span<const unsigned> bits);
    void writeProtect(const EfuseField& field);
    void readProtect(const EfuseField& field);

    const EfuseFieldSet& set() const { return set_; }
    // Whether anything is left to burn.
    bool empty() const;
    // What will be burned, one line each; and what was already as asked.
    const std::vector<std::string>& changes() const { return changes_; }
    const std::vector<std::string>& unchanged() const { return unchanged_; }
    // What the user is told before confirming, beside the changes.
    void addNote(std::string note) { notes_.push_back(std::move(note)); }
    const std::vector<std::string>& notes() const { return notes_; }
    // The planned words of a block (in the order of the chip's blocks).
    const std::vector<std::vector<uint32_t>>& target() const { return target_; }

private:
    void requireBurnable(const BlockDef& block, std::string_view what) const;
    void setBits(const BlockDef& block, unsigned first, unsigned width, std::span<const uint8_t> bytes,
                 const std::string& what);
    size_t position(const BlockDef& block) const;

    const EfuseFieldSet& set_;
    std::vector<std::vector<uint32_t>> target_;
    std::vector<std::string> changes_;
    std::vector<std::string> unchanged_;
    std::vector<std::string> notes_;
};

struct BurnOptions {
    bool doNotConfirm = false;
    bool debug = false;
    std::istream* input = nullptr;  // where "BURN" is typed
};

// Confirms, programs and verifies the plan. FatalError when the burn is not
// confirmed (nothing is written then) or the chip does not read back the
// planned words.
void burn(Connection& connection, const BurnPlan& plan, const BurnOptions& options);

}  // namespace efuse
