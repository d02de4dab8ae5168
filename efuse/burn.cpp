// Burning eFuses (see burn.h).
#include "efuse/burn.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "efuse/bits.h"
#include "efuse/coding.h"
#include "efuse/field_units.h"
#include "loader/errors.h"
#include "support/arg_parser.h"

namespace efuse {

using loader::FatalError;

namespace {

// Protect bits are stored as numbers, with a negative number for "has none", so a block or field
// without such a bit counts as not protected.
bool bitSet(uint32_t mask, int bit) {
    return bit >= 0 && ((mask >> bit) & 1u) != 0;
}

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Gives -1 for anything but a hexadecimal digit, which the callers test for before they combine
// two digits into a byte.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hexadecimal bytes, first byte first; blanks and colons between bytes allowed.
std::optional<std::vector<uint8_t>> parseHexBytes(std::string text) {
    // One leading 0x is dropped from the whole text, not from each byte: "0x1a:2B" gives 0x1A,
    // 0x2B, while in "0x1a:0x2b" the second x is rejected.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ':') continue;
        if (hexDigit(c) < 0) return std::nullopt;
        digits += c;
    }
    // Separators are gone by now, so only the count of digits matters. An empty text and an odd
    // number of digits both give no value instead of a guessed padding.
    if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(uint8_t(hexDigit(digits[i]) * 16 + hexDigit(digits[i + 1])));
    return bytes;
}

// Wraps the planned value in a temporary field with the same definition, so that both sides of a
// "old -> new" line are formatted by the same text() code.
std::string describe(const EfuseField& field, const FieldValue& value) {
    return EfuseField(field.def(), value, field.usableWidth(), false, false).text();
}

}  // namespace

// Turns the user's text into a value of the field's type, or throws a FatalError that names the
// field. Fields with a unit are handed to parseUnitValue first, whatever their type; the others go
// by type. Protection and bits already set are not looked at here, that is left to
// BurnPlan::setField.
FieldValue parseFieldValue(const EfuseField& field, const std::string& text) {
    const FieldDef& def = field.def();
    const std::string name(def.name);
    if (def.unit == FieldUnit::AdcVrefMillivolts || def.unit == FieldUnit::SdioVoltage) {
        return parseUnitValue(def, text);
    }
    switch (def.type) {
        case FieldType::Flag: {
            const std::string t = lower(text);
            if (t == "1" || t == "true") return FieldValue(true);
            if (t == "0" || t == "false") return FieldValue(false);
            throw FatalError(fmt::format("{} is a flag: its value is 0, 1, true or false, not '{}'", name, text));
        }
        case FieldType::Number: {
            auto number = support::cli::parseAutoInt(text);
            if (!number) throw FatalError(fmt::format("'{}' is not a number (a value for {})", text, name));
            // The sign is tested before the cast, which would turn -1 into a huge number. In 3
            // bits, 7 >> 3 is 0 and fits, while 8 >> 3 is 1 and is refused. A 64-bit field skips
            // the shift, because shifting a 64-bit number by 64 is undefined.
            if (*number < 0 || (def.width < 64 && uint64_t(*number) >> def.width != 0)) {
                throw FatalError(fmt::format("The value {} does not fit in the {} bits of {}", text, def.width, name));
            }
            return FieldValue(uint64_t(*number));
        }
        case FieldType::Mac: {
            std::vector<uint8_t> bytes;
            size_t at = 0;
            // Each round after the first must consume a colon and then exactly two digits. The
            // first mistake leaves the loop, so a malformed address ends up with fewer than 6
            // bytes; text left over after the sixth byte is caught by comparing `at` with the
            // length.
            for (int i = 0; i < 6; ++i) {
                if (i > 0 && (at >= text.size() || text[at++] != ':')) break;
                if (at + 2 > text.size() || hexDigit(text[at]) < 0 || hexDigit(text[at + 1]) < 0) break;
                bytes.push_back(uint8_t(hexDigit(text[at]) * 16 + hexDigit(text[at + 1])));
                at += 2;
            }
            if (bytes.size() != 6 || at != text.size()) {
                throw FatalError(fmt::format("{} is a MAC address written as aa:bb:cc:dd:ee:ff, not '{}'", name, text));
            }
            // A run of bits holds its lowest byte first, whereas the address is written highest
            // byte first: aa:bb:cc:dd:ee:ff is kept as ff ee dd cc bb aa.
            std::reverse(bytes.begin(), bytes.end());
            return FieldValue(std::move(bytes));
        }
        case FieldType::Key:
        case FieldType::Bytes:
            break;
    }
    auto bytes = parseHexBytes(text);
    // The length follows the usable width and not the defined one, rounded up to whole bytes: 192
    // usable bits need exactly 24 bytes. Shorter input is refused, not padded.
    const size_t expected = (field.usableWidth() + 7) / 8;
    if (!bytes) throw FatalError(fmt::format("{} takes hexadecimal bytes, not '{}'", name, text));
    if (bytes->size() != expected) {
        throw FatalError(fmt::format("{} takes {} bytes here, but {} bytes were given", name, expected, bytes->size()));
    }
    return FieldValue(std::move(*bytes));
}

// ---- the plan -----------------------------------------------------------------

BurnPlan::BurnPlan(const EfuseFieldSet& set) : set_(set) {
    // The plan starts as a copy of what the chip holds, and every later change only adds bits to
    // it. Entries follow the order of chip().blocks, so they are indexed by position() and not by
    // the block's own index.
    for (const BlockDef& block : set.chip().blocks) target_.push_back(set.blockWords(block.index));
}

// Pointer arithmetic: the block must be a reference into chip().blocks itself. A copy of a
// BlockDef would give a meaningless position.
size_t BurnPlan::position(const BlockDef& block) const {
    return size_t(&block - set_.chip().blocks.data());
}

// Compares bits, not messages: a plan whose requests were all fulfilled already is empty although
// it has lines in unchanged_.
bool BurnPlan::empty() const {
    for (const BlockDef& block : set_.chip().blocks) {
        if (target_[position(block)] != set_.blockWords(block.index)) return false;
    }
    return true;
}

// The checks on a whole block that come before any of its bits are planned. `what` only names the
// requested item in the message about check codes.
void BurnPlan::requireBurnable(const BlockDef& block, std::string_view what) const {
    const ChipDefs& chip = set_.chip();
    if (set_.flags().skipConnect) throw FatalError("No chip was read, so nothing can be burned");
    if (chip.style == ProgramStyle::Esp32S2 && block.index != 0) {
        throw FatalError(fmt::format(
            "{} lies in {}: programming blocks 1-10 of the {} needs their Reed-Solomon check code, which romwick "
            "does not compute; only BLOCK0 can be burned on this chip",
            what, block.name, chip.chipName));
    }
    // The plan is worked out from the bits read from the chip, both to refuse clearing and to find
    // the new ones. Without a true reading neither would hold, so read protection blocks burning
    // as well.
    if (bitSet(set_.readDisabled(), block.readProtectBit)) {
        throw FatalError(
            fmt::format("{} is read-protected: its present bits cannot be checked, so nothing is burned", block.name));
    }
    if (bitSet(set_.writeDisabled(), block.writeProtectBit)) {
        throw FatalError(fmt::format("{} is write-protected and cannot be burned", block.name));
    }
}

// The single place where target_ changes. It either applies the whole run or throws with target_
// untouched, and it keeps the rule that a planned bit never goes from 1 to 0.
void BurnPlan::setBits(const BlockDef& block, unsigned first, unsigned width, std::span<const uint8_t> bytes,
                       const std::string& what) {
    const auto& current = set_.blockWords(block.index);
    auto& target = target_[position(block)];
    const unsigned usable = usableBits(block, set_.codingScheme());
    if (first + width > usable) {
        throw FatalError(fmt::format("{} lies outside the {} bits {} holds under the {} coding scheme", what, usable,
                                     block.name, codingSchemeName(set_.codingScheme())));
    }
    // Taken from the target and not from the chip, so that a bit set earlier in the same plan
    // cannot be cleared by a later request either.
    const auto before = getBits(target, first, width);
    for (size_t i = 0; i < before.size(); ++i) {
        const uint8_t wanted = i < bytes.size() ? bytes[i] : 0;
        // Finds bits that are 1 now but 0 in the request. With 0b0101 present and 0b0011 wanted,
        // 0b0100 remains and the request is refused; 0b0111 would pass. Bytes missing at the end
        // count as 0.
        if ((before[i] & ~wanted) != 0) {
            throw FatalError(
                fmt::format("{} would need bits cleared that are already set, and an eFuse bit cannot be "
                            "cleared",
                            what));
        }
    }
    std::vector<uint32_t> next = target;
    efuse::setBits(next, first, width, bytes);
    // Leaving here before the 3/4 test lets a request for bits that are already there succeed on a
    // block that can no longer be programmed.
    if (next == target) return;
    // The test looks at the chip's present words and not at the target, so several fields may fill
    // one empty block within a single plan; they are then encoded and burned together.
    if (block.index != 0 && set_.codingScheme() == CodingScheme::ThreeQuarters &&
        std::any_of(current.begin(), current.end(), [](uint32_t w) { return w != 0; })) {
        throw FatalError(
            fmt::format("{} uses the 3/4 coding scheme and already holds data: a 3/4-coded block can be "
                        "programmed only once",
                        block.name));
    }
    target = std::move(next);
}

// Checks the protection of the field and then of its block, converts the value to bytes with the
// lowest bit first, and leaves the bit rules to setBits. The line for the user is added last, so a
// refused request leaves no entry in changes_.
void BurnPlan::setField(const EfuseField& field, const FieldValue& value) {
    const FieldDef& def = field.def();
    const std::string name(def.name);
    const BlockDef& block = *set_.chip().block(def.block);
    if (field.readProtected()) {
        throw FatalError(
            fmt::format("{} is read-protected: its present value cannot be checked, so it is not burned", name));
    }
    if (field.writeProtected()) throw FatalError(fmt::format("{} is write-protected and cannot be burned", name));
    requireBurnable(block, name);
    unsigned width = def.width;
    std::vector<uint8_t> bytes;
    switch (def.type) {
        case FieldType::Flag:
            bytes = {uint8_t(value.asBool() ? 1 : 0)};
            break;
        case FieldType::Number:
            bytes = fromNumber(value.asNumber(), def.width);
            break;
        case FieldType::Key:
            // The coding scheme can leave a key fewer bits than its definition says, and
            // parseFieldValue sizes keys by the same usable width.
            width = field.usableWidth();
            [[fallthrough]];
        case FieldType::Mac:
        case FieldType::Bytes:
            bytes = value.bytes();
            break;
    }
    // Compared by meaning before any bits are touched; a match with the chip's present value is
    // reported as unchanged and adds nothing to the target.
    if (sameMeaning(def, field.get(), value)) {
        unchanged_.push_back(fmt::format("{} already holds {}", name, field.text()));
        return;
    }
    if (def.name == "CODING_SCHEME" && set_.chip().style == ProgramStyle::Esp32) {
        // The scheme says how blocks 1-3 are read; data already in them would change its meaning.
        for (const BlockDef& coded : set_.chip().blocks) {
            const auto& words = set_.blockWords(coded.index);
            if (coded.index != 0 && std::any_of(words.begin(), words.end(), [](uint32_t w) { return w != 0; })) {
                throw FatalError(
                    fmt::format("The coding scheme cannot change once BLOCK1-3 hold data ({} does)", coded.name));
            }
        }
    }
    setBits(block, def.firstBit(), width, bytes, name);
    changes_.push_back(fmt::format("{} ({}): {} -> {}", name, block.name, field.text(), describe(field, value)));
}

// Plans single bits by their number within the block, bypassing the field types. Because of that,
// the write protection of any field covering a bit has to be looked up here.
void BurnPlan::setBlockBits(const BlockDef& block, std::span<const unsigned> bits) {
    requireBurnable(block, block.name);
    const unsigned total = unsigned(block.words) * 32;
    std::vector<unsigned> fresh;
    for (unsigned bit : bits) {
        if (bit >= total)
            throw FatalError(fmt::format("{} has bits 0-{}; there is no bit {}", block.name, total - 1, bit));
        for (const EfuseField& field : set_.fields()) {
            const FieldDef& def = field.def();
            if (def.block == block.index && bit >= def.firstBit() && bit < def.firstBit() + def.width &&
                field.writeProtected()) {
                throw FatalError(
                    fmt::format("Bit {} of {} belongs to {}, which is write-protected", bit, block.name, def.name));
            }
        }
        const auto& words = target_[position(block)];
        // Bit 37 is bit 5 of word 1. The target is tested, so a bit listed twice is planned once
        // and its second mention is reported as already set.
        if ((words[bit / 32] >> (bit % 32)) & 1u) {
            unchanged_.push_back(fmt::format("Bit {} of {} is already set", bit, block.name));
            continue;
        }
        const uint8_t one = 1;
        setBits(block, bit, 1, std::span<const uint8_t>(&one, 1), fmt::format("Bit {} of {}", bit, block.name));
        fresh.push_back(bit);
    }
    if (!fresh.empty()) {
        std::string list;
        for (unsigned bit : fresh) list += fmt::format("{}{}", list.empty() ? "" : ", ", bit);
        changes_.push_back(fmt::format("{}: set bit{} {}", block.name, fresh.size() == 1 ? "" : "s", list));
    }
}

namespace {

// The fields besides `self` that one protect bit covers.
std::string sharers(const EfuseFieldSet& set, const EfuseField& self, bool write) {
    // Callers have already refused a negative bit; otherwise all fields without a protect bit
    // would match one another. `self` must come from the set's own list, because it is left out by
    // its address.
    const int bit = write ? self.def().writeProtectBit : self.def().readProtectBit;
    std::string names;
    for (const EfuseField& other : set.fields()) {
        const int otherBit = write ? other.def().writeProtectBit : other.def().readProtectBit;
        if (&other == &self || otherBit != bit) continue;
        names += fmt::format("{}{}", names.empty() ? "" : ", ", other.name());
    }
    return names;
}

}  // namespace

// Protecting a field means burning its bit number, counted from the start of WR_DIS, in BLOCK0.
// One bit may cover several fields, so the others are named in the change line for the user to see
// before confirming.
void BurnPlan::writeProtect(const EfuseField& field) {
    const std::string name(field.name());
    const int bit = field.def().writeProtectBit;
    if (bit < 0) throw FatalError(fmt::format("{} has no write-protect bit and cannot be write-protected", name));
    const EfuseField* wrDis = set_.find("WR_DIS");
    if (wrDis->writeProtected()) throw FatalError("WR_DIS is write-protected: no more fields can be write-protected");
    requireBurnable(*set_.chip().block(0), "WR_DIS");
    // Asks the chip's state and not the plan. If two requested fields share a bit, the second
    // leaves the target as it is but still gets its own change line.
    if (bitSet(set_.writeDisabled(), bit)) {
        unchanged_.push_back(fmt::format("{} is already write-protected", name));
        return;
    }
    const uint8_t one = 1;
    setBits(*set_.chip().block(0), wrDis->def().firstBit() + unsigned(bit), 1, std::span<const uint8_t>(&one, 1),
            "WR_DIS");
    const std::string also = sharers(set_, field, true);
    changes_.push_back(fmt::format("Write-protect {} (WR_DIS bit {}{})", name, bit,
                                   also.empty() ? "" : "; this also write-protects " + also));
}

// Works like writeProtect, with RD_DIS as the field that holds the bits. It is RD_DIS's own write
// protection that rules out further read protection.
void BurnPlan::readProtect(const EfuseField& field) {
    const std::string name(field.name());
    const int bit = field.def().readProtectBit;
    if (bit < 0) throw FatalError(fmt::format("{} has no read-protect bit and cannot be read-protected", name));
    const EfuseField* rdDis = set_.find("RD_DIS");
    if (rdDis->writeProtected()) throw FatalError("RD_DIS is write-protected: no more fields can be read-protected");
    requireBurnable(*set_.chip().block(0), "RD_DIS");
    if (bitSet(set_.readDisabled(), bit)) {
        unchanged_.push_back(fmt::format("{} is already read-protected", name));
        return;
    }
    const uint8_t one = 1;
    setBits(*set_.chip().block(0), rdDis->def().firstBit() + unsigned(bit), 1, std::span<const uint8_t>(&one, 1),
            "RD_DIS");
    const std::string also = sharers(set_, field, false);
    changes_.push_back(fmt::format("Read-protect {} (RD_DIS bit {}{})", name, bit,
                                   also.empty() ? "" : "; this also read-protects " + also));
}

// ---- programming --------------------------------------------------------------

namespace {

// 50 polls with 0.01 s between them give the controller about half a second, plus the time of the
// register reads.
constexpr int kCommandPolls = 50;
constexpr double kCommandPollInterval = 0.01;
constexpr size_t kMaxAnswer = 64;

// The chip answered, but its eFuse controller did not finish: the chip is
// still reachable, so its eFuses can be read back as they are.
class ControllerError : public FatalError {
public:
    using FatalError::FatalError;
};

// Register access for one burn, with offsets relative to the chip's eFuse base. It keeps
// references, so the connection and the chip definitions must outlive it.
class Programmer {
public:
    Programmer(Connection& connection, const ChipDefs& chip, bool debug)
        : connection_(connection), chip_(chip), debug_(debug) {}

    void write(uint32_t offset, uint32_t value) {
        const uint32_t address = chip_.base + offset;
        // Printed before the write goes out, so after a failure the last line shows the write that
        // was being attempted.
        if (debug_) connection_.sink().outLine(fmt::format("write_reg 0x{:08x} = 0x{:08x}", address, value));
        connection_.write_reg(address, value);
    }

    // Runs one command of EFUSE_CMD with its op code and waits until the chip clears it.
    void command(uint16_t op, uint32_t bits) {
        const ProgramDef& p = chip_.program;
        // The op code has to be in place before the command register is written, since that second
        // write starts the controller.
        write(p.conf, op);
        write(p.cmd, bits);
        uint32_t status = 0;
        for (int i = 0; i < kCommandPolls; ++i) {
            status = connection_.read_reg(chip_.base + p.cmd);
            if (status == 0) return;
            connection_.wait(kCommandPollInterval);
        }
        throw ControllerError(
            fmt::format("The eFuse controller did not finish its command (EFUSE_CMD still reads 0x{:x})", status));
    }

private:
    Connection& connection_;
    const ChipDefs& chip_;
    bool debug_;
};

// The words to put into the write registers of a changed block.
std::vector<uint32_t> programmedWords(const BlockDef& block, const std::vector<uint32_t>& current,
                                      const std::vector<uint32_t>& target, CodingScheme coding) {
    // For uncoded blocks the result holds only the bits to add; for 3/4 coding it holds the
    // complete encoded block.
    std::vector<uint32_t> words(block.words, 0);
    if (block.index != 0 && coding == CodingScheme::ThreeQuarters) {
        std::array<uint8_t, 24> data{};
        // The 192 data bits (24 bytes) are taken whole and not as a difference, because the check
        // bytes depend on all of them. This works only because BurnPlan::setBits refuses a 3/4
        // block that already holds data.
        auto bytes = getBits(target, 0, 192);
        std::copy(bytes.begin(), bytes.end(), data.begin());
        auto coded = encodeThreeQuarters(data);
        std::copy(coded.begin(), coded.end(), words.begin());
        return words;
    }
    // Bits already burned are left out: present 0b0011 and target 0b0111 give 0b0100.
    for (unsigned w = 0; w < block.words; ++w) words[w] = target[w] & ~current[w];
    if (block.index != 0 && coding == CodingScheme::Repeat) {
        // The scheme keeps a second copy of the data in the upper half: in a block of 8 words,
        // words 0-3 are repeated in words 4-7.
        for (unsigned w = 0; w < block.words / 2; ++w) words[w + block.words / 2] = words[w];
    }
    return words;
}

void confirm(const BurnOptions& options, support::OutputSink& sink) {
    if (options.doNotConfirm) return;
    sink.outLine("Burning eFuses is permanent and cannot be undone.");
    sink.outLine("Type 'BURN' (all capitals) and press Enter to continue.");
    sink.flush();
    // One line, of which no more than a short answer is kept.
    std::string line;
    // Set by the first character read, even a lone newline. It tells an input with nothing in it
    // apart from an empty answer, which is a refusal.
    bool ended = false;
    if (options.input != nullptr) {
        char c = 0;
        while (options.input->get(c)) {
            ended = true;
            if (c == '\n') break;
            // The rest of a long line is still consumed up to its newline but not stored. A
            // cut-off line has 64 characters and so can never equal "BURN".
            if (line.size() < kMaxAnswer) line += c;
        }
    }
    if (!ended) {
        throw FatalError(
            "No confirmation could be read: nothing was burned (use --do-not-confirm to burn without "
            "asking)");
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line != "BURN") throw FatalError("Burning was not confirmed: nothing was burned");
}

}  // namespace

// Shows the plan, asks, programs the changed blocks and reads them back. No register is written
// before confirm() returns, and success is reported only after the read-back matched.
void burn(Connection& connection, const BurnPlan& plan, const BurnOptions& options) {
    support::OutputSink& sink = connection.sink();
    const EfuseFieldSet& set = plan.set();
    const ChipDefs& chip = set.chip();
    for (const auto& line : plan.unchanged()) sink.outLine(line);
    if (plan.empty()) {
        sink.outLine("Nothing to burn.");
        return;
    }
    sink.outLine(fmt::format("eFuses to burn on the {}:", chip.chipName));
    for (const auto& line : plan.changes()) sink.outLine("    " + line);
    for (const auto& line : plan.notes()) sink.outLine(line);
    confirm(options, sink);

    // The blocks whose programming command has gone out: once one has, a
    // lost port leaves the chip's eFuses in doubt, and the message says so.
    std::vector<std::string> commandsSent;
    // Kept here and thrown after the try block, so that a failed comparison does not pass through
    // the handlers for a failed link.
    std::optional<std::string> mismatch;
    try {
        Programmer programmer(connection, chip, options.debug);
        const ProgramDef& p = chip.program;
        std::vector<const BlockDef*> changed;
        for (size_t i = 0; i < chip.blocks.size(); ++i) {
            // Collects pointers into chip.blocks, from which the loops below recover the position
            // in plan.target() by subtraction.
            if (plan.target()[i] != set.blockWords(chip.blocks[i].index)) changed.push_back(&chip.blocks[i]);
        }
        if (chip.style == ProgramStyle::Esp32) {
            // One programming command burns the write registers of every block.
            for (const BlockDef* block : changed) {
                const size_t at = size_t(block - chip.blocks.data());
                auto words =
                    programmedWords(*block, set.blockWords(block->index), plan.target()[at], set.codingScheme());
                for (unsigned w = 0; w < block->words; ++w)
                    programmer.write(uint32_t(block->writeOffset) + 4 * w, words[w]);
            }
            std::string blocks;
            for (const BlockDef* block : changed) blocks += (blocks.empty() ? "" : ", ") + std::string(block->name);
            // Noted before the command is issued: the link may fail after the write has reached
            // the chip but before its completion is seen.
            commandsSent.push_back("program " + blocks);
            programmer.command(p.programOp, p.programCmd);
            // Clears the write registers, so that a later programming command does not find this
            // data still in them.
            for (const BlockDef* block : changed) {
                for (unsigned w = 0; w < block->words; ++w) programmer.write(uint32_t(block->writeOffset) + 4 * w, 0);
            }
            // Makes the controller load the eFuses into the read registers again; the comparison
            // below would otherwise see the values from before the burn.
            programmer.command(p.readOp, p.readCmd);
        } else {
            // One programming command per block, numbered in EFUSE_CMD.
            for (const BlockDef* block : changed) {
                const size_t at = size_t(block - chip.blocks.data());
                auto words =
                    programmedWords(*block, set.blockWords(block->index), plan.target()[at], CodingScheme::None);
                for (unsigned w = 0; w < p.dataWords; ++w) {
                    // Blocks share these data registers, hence one block at a time. A block with
                    // fewer words than registers is filled up with 0, which burns nothing.
                    programmer.write(uint32_t(p.data) + 4 * w, w < words.size() ? words[w] : 0);
                }
                // Zero check words suffice because requireBurnable admits only BLOCK0 for this
                // style.
                for (unsigned w = 0; w < p.checkWords; ++w) programmer.write(uint32_t(p.check) + 4 * w, 0);
                commandsSent.push_back("program " + std::string(block->name));
                // The shift binds tighter than the OR: index 3 with a shift of 2 adds 0xC to the
                // command, and BLOCK0 adds nothing.
                programmer.command(p.programOp, p.programCmd | uint32_t(block->index) << p.blockShift);
                for (unsigned w = 0; w < p.dataWords; ++w) programmer.write(uint32_t(p.data) + 4 * w, 0);
                programmer.command(p.readOp, p.readCmd);
            }
        }

        // Read back: the chip must now hold exactly the planned bits.
        for (const BlockDef* block : changed) {
            const size_t at = size_t(block - chip.blocks.data());
            const unsigned usable = usableBits(*block, set.codingScheme());
            const auto& expected = plan.target()[at];
            for (unsigned w = 0; w < block->words && w * 32 < usable && !mismatch; ++w) {
                // Only usable bits are compared. With 40 of them, word 0 is compared in full and
                // word 1 with the mask 0xFF; with 192, the loop ends after word 5, so a shift by 0
                // never produces an empty mask.
                const uint32_t mask = usable >= (w + 1) * 32 ? 0xFFFFFFFF : (1u << (usable % 32)) - 1;
                const uint32_t got = connection.read_reg(chip.readAddress(*block, w));
                if ((got & mask) != (expected[w] & mask)) {
                    mismatch = fmt::format("Burning failed: word {} of {} reads 0x{:08x} instead of 0x{:08x}", w,
                                           block->name, got & mask, expected[w] & mask);
                }
            }
            if (mismatch) break;
        }
    } catch (const ControllerError&) {
        // A controller that did not finish keeps its own message; the handler below would report
        // it as a lost connection.
        throw;
    } catch (const support::ToolError& e) {
        // The link failed (a lost port, a chip that stopped answering).
        if (commandsSent.empty()) throw;
        std::string sent;
        for (const std::string& command : commandsSent) sent += (sent.empty() ? "" : "; ") + command;
        throw FatalError(fmt::format(
            "{}\nThe connection to the chip was lost after these burn commands had been sent: {}. The eFuses may "
            "already have been burned. Once the port is back, run the \"summary\" command to see what the chip "
            "holds before burning anything again.",
            e.what(), sent));
    }
    if (mismatch) throw FatalError(*mismatch);
    sink.outLine("Burned and verified.");
}

}  // namespace efuse
