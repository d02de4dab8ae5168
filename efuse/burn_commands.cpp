// The commands that burn: burn_efuse, burn_bit, burn_key, write_protect_efuse
// and read_protect_efuse.
#include <fstream>

#include <fmt/format.h>

#include "efuse/burn.h"
#include "efuse/coding.h"
#include "efuse/operations.h"
#include "loader/errors.h"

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
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FatalError(fmt::format("Cannot read the key file '{}'", path));
    // The buffer has one byte more than the largest size the caller reports exactly, so a longer
    // file shows up as 65 bytes instead of passing for a 64-byte key.
    std::vector<uint8_t> bytes(65);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // Reaching the end early sets the stream's eof and fail bits but not its bad bit, so a short
    // file gets past this test and its length comes from gcount().
    if (in.bad()) throw FatalError(fmt::format("Cannot read the key file '{}'", path));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

// The returned reference points into the field set, so it is good only as long as that set lives.
const EfuseField& keyField(const EfuseFieldSet& efuses, const BlockDef& block) {
    for (const EfuseField& field : efuses.fields()) {
        if (field.def().block == block.index && field.def().type == FieldType::Key) return field;
    }
    throw FatalError(fmt::format("{} is no key block", block.name));
}

}  // namespace

void burn_efuse(Connection& esp, const EfuseFieldSet& efuses, const Args& args, const support::ToolContext& context) {
    const auto pairs = args.getList<std::string>("name_value_pairs");
    if (pairs.size() % 2 != 0) {
        throw FatalError("burn_efuse takes pairs of a field name and its value; the last name has no value");
    }
    BurnPlan plan(efuses);
    std::vector<std::string> seen;
    for (size_t i = 0; i < pairs.size(); i += 2) {
        // Names are compared as typed, before the lookup, so a repeated name is refused rather
        // than having two values merged into one plan.
        if (std::find(seen.begin(), seen.end(), pairs[i]) != seen.end()) {
            throw FatalError(fmt::format("{} is named twice", pairs[i]));
        }
        seen.push_back(pairs[i]);
        const EfuseField& field = requireField(efuses, pairs[i]);
        plan.setField(field, parseFieldValue(field, pairs[i + 1]));
    }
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
