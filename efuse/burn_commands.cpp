// The commands that burn: burn_efuse, burn_bit, burn_key, write_protect_efuse
// and read_protect_efuse.
#include <map>

#include <fmt/format.h>

#include "efuse/burn.h"
#include "efuse/coding.h"
#include "efuse/mac_crc.h"
#include "efuse/operations.h"
#include "loader/errors.h"
#include "support/regular_file.h"

namespace efuse {

using loader::FatalError;
using support::cli::Args;

namespace {

// The options are rebuilt from the set's flags and the context on each call, so a caller may
// change its copy for one burn without affecting another.
BurnOptions optionsOf(const EfuseFieldSet& efuses, const support::ToolContext& context) {
    return BurnOptions{efuses.flags().doNotConfirm, efuses.flags().debug, context.input};
}

// The raw bytes of a key file (at most 64 bytes are looked at).
std::vector<uint8_t> readKeyFile(const std::string& path) {
    // A FIFO, a device or a folder is refused before anything is read.
    std::string bytes;
    try {
        bytes = support::readRegularFileHead(path, 65);
    } catch (const support::RegularFileError& e) {
        throw FatalError(fmt::format("Cannot read the key file '{}': {}", path, e.reason()));
    }
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The returned reference points into the field set, so it is good only as long as that set lives.
const EfuseField& keyField(const EfuseFieldSet& efuses, const BlockDef& block) {
    for (const EfuseField& field : efuses.fields()) {
        if (field.def().block == block.index && field.def().type == FieldType::Key) return field;
    }
    throw FatalError(fmt::format("{} is no key block", block.name));
}

// The factory MAC and its CRC are burned as a pair: a new MAC without a
// MAC_CRC gets the CRC-8 of its bytes burned with it (both lie in block 0,
// under the same write-protect bit, and go in one programming command, so
// the pair is written together or not at all); a MAC_CRC given that does
// not match the MAC is burned as asked, and the user is told before
// confirming.
void pairMacWithCrc(BurnPlan& plan, const EfuseFieldSet& efuses, const std::map<std::string, FieldValue>& asked) {
    const EfuseField* mac = efuses.find(kFactoryMacField);
    const EfuseField* crc = efuses.find(kFactoryMacCrcField);
    if (mac == nullptr || crc == nullptr) return;
    const auto newMac = asked.find(std::string(kFactoryMacField));
    const auto newCrc = asked.find(std::string(kFactoryMacCrcField));
    if (newMac == asked.end() && newCrc == asked.end()) return;
    const FieldValue macValue = newMac != asked.end() ? newMac->second : mac->get();
    const uint8_t computed = macCrc(macValue);
    if (newCrc == asked.end()) {
        if (macValue == mac->get()) return;  // the MAC stays as it is, and so does its CRC
        const uint64_t stored = crc->get().asNumber();
        if ((stored & ~uint64_t(computed)) != 0) {
            throw FatalError(fmt::format(
                "MAC_CRC already holds 0x{:02x}, which cannot become 0x{:02x} (the CRC-8 of the new MAC) without "
                "clearing set bits: nothing is burned, so that the MAC and its CRC stay a matching pair",
                stored, computed));
        }
        plan.setField(*crc, FieldValue(uint64_t(computed)));
        plan.addNote(fmt::format("MAC_CRC is burned with the MAC: 0x{:02x} is the CRC-8 of the new MAC.", computed));
        return;
    }
    if (newCrc->second.asNumber() != computed) {
        plan.addNote(fmt::format(
            "Warning: MAC_CRC 0x{:02x} is not the CRC-8 of the MAC (0x{:02x}); the chip will carry a MAC whose stored "
            "CRC does not match.",
            newCrc->second.asNumber(), computed));
    }
}

}  // namespace

void burn_efuse(Connection& esp, const EfuseFieldSet& efuses, const Args& args, const support::ToolContext& context) {
    const auto pairs = args.getList<std::string>("name_value_pairs");
    if (pairs.size() % 2 != 0) {
        throw FatalError("burn_efuse takes pairs of a field name and its value; the last name has no value");
    }
    BurnPlan plan(efuses);
    std::map<std::string, FieldValue> asked;  // by the field's own name, so an alias counts as its field
    for (size_t i = 0; i < pairs.size(); i += 2) {
        const EfuseField& field = requireField(efuses, pairs[i]);
        const std::string name(field.name());
        if (asked.count(name) != 0) {
            throw FatalError(fmt::format("{} is named twice", name));
        }
        const FieldValue value = parseFieldValue(field, pairs[i + 1]);
        plan.setField(field, value);
        asked.emplace(name, value);
    }
    pairMacWithCrc(plan, efuses, asked);
    burn(esp, plan, optionsOf(efuses, context));
}

void burn_bit(Connection& esp, const EfuseFieldSet& efuses, const Args& args, const support::ToolContext& context) {
    const std::string name = args.get<std::string>("block");
    const BlockDef* block = efuses.chip().findBlock(name);
    if (block == nullptr) throw FatalError(fmt::format("The {} has no eFuse block '{}'", efuses.chip().chipName, name));
    std::vector<unsigned> bits;
    for (int64_t bit : args.getList<int64_t>("bit_number")) {
        // The range is tested on the signed 64-bit number, before the cast, since -1 would
        // otherwise become a huge unsigned bit number. A block of 8 words takes bits 0 to 255, and
        // 256 is refused.
        if (bit < 0 || bit >= int64_t(block->words) * 32) {
            throw FatalError(
                fmt::format("{} has bits 0-{}; there is no bit {}", block->name, block->words * 32 - 1, bit));
        }
        bits.push_back(unsigned(bit));
    }
    BurnPlan plan(efuses);
    plan.setBlockBits(*block, bits);
    burn(esp, plan, optionsOf(efuses, context));
}

void burn_key(Connection& esp, const EfuseFieldSet& efuses, const Args& args, const support::ToolContext& context) {
    const BlockDef* block = efuses.chip().findBlock(args.get<std::string>("block"));
    if (block == nullptr || block->index == 0) throw FatalError("burn_key burns BLOCK1, BLOCK2 or BLOCK3");
    const EfuseField& field = keyField(efuses, *block);
    const std::string path = args.get<std::string>("keyfile");
    const auto key = readKeyFile(path);
    // A usable width of 192 bits asks for a 24-byte file, and 256 bits for 32. The size must match
    // exactly, because a short key is not padded and a long one is not cut.
    const size_t expected = field.usableWidth() / 8;
    if (key.size() != expected) {
        throw FatalError(
            fmt::format("The key file '{}' holds {}{} bytes; {} takes a key of {} bytes under the {} "
                        "coding scheme",
                        path, key.size() > 64 ? "more than " : "", std::min<size_t>(key.size(), 64), block->name,
                        expected, codingSchemeName(efuses.codingScheme())));
    }
    if (field.get().asBool())
        throw FatalError(fmt::format("{} already holds a key: a key block is burned only once", block->name));
    const bool protect = !args.get<bool>("no_protect_key");
    BurnPlan plan(efuses);
    plan.setField(field, FieldValue(key));
    if (protect) {
        // Both protections must be possible before the key is burned.
        BurnPlan check(efuses);
        // This plan is never burned. It is filled only because adding a change throws when it is
        // not possible, and it is kept apart from the key's plan so that the protect bits do not
        // go out with the key.
        check.writeProtect(field);
        check.readProtect(field);
        context.sink.outLine(
            fmt::format("Once the key is burned and verified, {} is read- and write-protected.", block->name));
    }
    // The key goes first and alone because burn() verifies by reading the block back, which read
    // protection would prevent. If this call throws, the protect bits are not burned.
    burn(esp, plan, optionsOf(efuses, context));
    if (!protect) return;
    // The set passed in still holds the words from before the key was burned, and a plan starts
    // from its set's words, so the chip is read again. The plan keeps a reference to the set, so
    // fresh has to outlive it.
    auto fresh = readFieldSet(esp, efuses.chip(), efuses.flags());
    BurnPlan protection(*fresh);
    protection.writeProtect(*fresh->find(field.name()));
    protection.readProtect(*fresh->find(field.name()));
    BurnOptions options = optionsOf(efuses, context);
    options.doNotConfirm = true;  // confirmed with the key
    burn(esp, protection, options);
}

void write_protect_efuse(Connection& esp, const EfuseFieldSet& efuses, const Args& args,
                         const support::ToolContext& context) {
    BurnPlan plan(efuses);
    // All names go into one plan, so there is one confirmation, and an unknown or refused name
    // ends the command before any earlier one is burned.
    for (const auto& name : args.getList<std::string>("efuse_name")) plan.writeProtect(requireField(efuses, name));
    burn(esp, plan, optionsOf(efuses, context));
}

void read_protect_efuse(Connection& esp, const EfuseFieldSet& efuses, const Args& args,
                        const support::ToolContext& context) {
    BurnPlan plan(efuses);
    for (const auto& name : args.getList<std::string>("efuse_name")) plan.readProtect(requireField(efuses, name));
    burn(esp, plan, optionsOf(efuses, context));
}

}  // namespace efuse
