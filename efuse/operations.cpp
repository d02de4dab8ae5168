// The operation tables of the chips and the registration of their commands.
#include "efuse/operations.h"

#include <algorithm>

#include <fmt/format.h>

#include "loader/errors.h"

namespace efuse {

using support::cli::ArgumentParser;
using support::cli::Nargs;

namespace {

// Builds the command table for a chip and puts it on the command-line parser. Each Command pairs a
// name with a function that declares its arguments and one that carries it out. operationsFor
// picks one of two fixed tables by the chip's programming style, add_commands registers the
// entries, and find later turns the parsed name back into its entry. The summary command also gets
// a description worked out from the chip's own protect-bit definitions.
void summaryArguments(ArgumentParser& p) {
    p.add({"--format"})
        .choices({"summary", "json"})
        .defaultValue(std::string("summary"))
        .help("Select the summary format");
}

void noArguments(ArgumentParser&) {}

void getFieldArguments(ArgumentParser& p) {
    p.add({"name"}).help("Name of the eFuse field");
}

// Names and values arrive as one flat list. The parser asks only for at least one word and does
// not check that they pair up.
void burnEfuseArguments(ArgumentParser& p) {
    p.add({"name_value_pairs"})
        .nargs(Nargs::OneOrMore)
        .metavar("<efuse_name> <value>")
        .help("Name of the eFuse field followed by its new value; several pairs may follow one another");
}

void burnBitArguments(ArgumentParser& p) {
    p.add({"block"}).help("Block to burn bits in (BLOCK0, BLOCK1, ... or the block's alias)");
    p.add({"bit_number"}).nargs(Nargs::OneOrMore).type(support::cli::asAutoInt()).help("Bit number in the block");
}

void burnKeyArguments(ArgumentParser& p) {
    p.add({"block"})
        .choices({"BLOCK1", "BLOCK2", "BLOCK3", "flash_encryption", "secure_boot_v1"})
        .help("Key block to burn");
    p.add({"keyfile"}).help("File holding the key, as raw bytes (byte 0 first)");
    p.add({"--no-protect-key"})
        .storeTrue()
        .help("Leave the key block readable and writable after burning (by default it is read- and write-protected)");
}

void protectArguments(ArgumentParser& p) {
    p.add({"efuse_name"}).nargs(Nargs::OneOrMore).help("Name of the eFuse field");
}

// The order here is the order of registration, and operationsFor inserts burn_key by position, so
// adding or moving an entry means checking that index too.
std::vector<Command> commonCommands() {
    return {
        {"summary", "Print a human-readable summary of eFuse values", summaryArguments, summary},
        {"dump", "Dump raw hex values of all eFuses", noArguments, dump},
        {"get_field", "Print the value of one eFuse field", getFieldArguments, get_field},
        {"burn_efuse", "Burn the eFuse with the specified name", burnEfuseArguments, burn_efuse},
        {"burn_bit", "Burn bit in the eFuse block", burnBitArguments, burn_bit},
        {"read_protect_efuse", "Disable readback for the eFuse with the specified name", protectArguments,
         read_protect_efuse},
        {"write_protect_efuse", "Disable writing to the eFuse with the specified name", protectArguments,
         write_protect_efuse},
    };
}

}  // namespace

namespace {

std::string nameList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) list += fmt::format("{}{}", list.empty() ? "" : ", ", name);
    return list;
}

// One sentence on the write- or read-protect bits: which are guesses.
std::string protectSentence(const ChipDefs& chip, bool write) {
    const std::string_view kind = write ? "write" : "read";
    const std::string_view mask = write ? "WR_DIS" : "RD_DIS";
    std::vector<std::string> guessed;
    std::vector<std::string> documented;
    // Files one block or field under guessed or documented. A negative bit means there is no
    // protect bit, and it is listed as "(none)" rather than left out.
    auto add = [&](std::string_view name, int bit, bool guess) {
        std::string entry = bit < 0 ? fmt::format("{} (none)", name) : fmt::format("{} ({} bit {})", name, mask, bit);
        auto& list = guess ? guessed : documented;
        // Name and bit together make the entry, so the same name with another bit is kept. The
        // linear search keeps the order of the chip's tables, which a set would lose.
        if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
    };
    for (const BlockDef& block : chip.blocks) {
        if (block.index == 0) continue;  // block 0's fields have bits of their own
        add(block.name, write ? block.writeProtectBit : block.readProtectBit,
            write ? block.writeProtectGuessed : block.readProtectGuessed);
    }
    for (const FieldDef& field : chip.fields) {
        add(field.name, write ? field.writeProtectBit : field.readProtectBit,
            write ? field.writeProtectGuessed : field.readProtectGuessed);
    }
    // Tested before the documented list, so a chip with no entries at all gets this sentence.
    if (guessed.empty()) return fmt::format(" Every {}-protect bit is documented.", kind);
    if (documented.empty()) {
        return fmt::format(" No document at hand states any {}-protect bit: every one is a guess.", kind);
    }
    // Names the shorter list and covers the rest with a phrase: with 3 documented and 20 guessed
    // bits, the 3 are named. On a tie the guesses are named.
    if (documented.size() < guessed.size()) {
        return fmt::format(" Documented {}-protect bits: {}; every other {}-protect bit is a guess.", kind,
                           nameList(documented), kind);
    }
    return fmt::format(" Guessed {}-protect bits (no document at hand states them): {}; the others are documented.",
                       kind, nameList(guessed));
}

}  // namespace

// Both sentences from protectSentence begin with a space, so they can be joined on directly, write
// bits first.
std::string protectionNote(const ChipDefs& chip) {
    return fmt::format(
               "The last column shows whether a field can be read (R) and written (W). The bits of WR_DIS and "
               "RD_DIS that protect each field are taken from the {}'s documentation where it states them, and "
               "guessed elsewhere.",
               chip.chipName) +
           protectSentence(chip, true) + protectSentence(chip, false);
}

void OperationTable::add_commands(ArgumentParser& subparsers, const EfuseFieldSet& efuses) const {
    for (const Command& command : commands_) {
        ArgumentParser& parser = subparsers.addSubcommand(std::string(command.name), std::string(command.help));
        // This text depends on the chip, so it cannot sit in the static table like the other help
        // texts; it is the reason the field set is passed in.
        if (command.name == "summary") parser.setDescription(protectionNote(efuses.chip()));
        command.addArguments(parser);
    }
}

// The pointer leads into commands_ and is good only as long as this table lives.
const Command* OperationTable::find(std::string_view name) const {
    for (const Command& command : commands_) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

const OperationTable& operationsFor(const ChipDefs& chip) {
    // Both tables are built once, on the first call, and last until the program ends, so callers
    // may keep the returned reference and pointers from find.
    static const OperationTable esp32 = [] {
        auto commands = commonCommands();
        // Index 5 places burn_key right after burn_bit (index 4) and before read_protect_efuse.
        commands.insert(commands.begin() + 5, Command{"burn_key", "Burn a 256-bit key to EFUSE: BLOCK1, BLOCK2, BLOCK3",
                                                      burnKeyArguments, burn_key});
        return OperationTable(std::move(commands));
    }();
    static const OperationTable newer{commonCommands()};
    // A chip of any other style gets no burn_key entry, so its parser does not know that command.
    return chip.style == ProgramStyle::Esp32 ? esp32 : newer;
}

// Turns the null of find into an error, so callers can use the result without a check.
const EfuseField& requireField(const EfuseFieldSet& efuses, std::string_view name) {
    const EfuseField* field = efuses.find(name);
    if (field == nullptr) {
        throw loader::FatalError(fmt::format("The {} has no eFuse field named '{}'", efuses.chip().chipName, name));
    }
    return *field;
}

}  // namespace efuse
