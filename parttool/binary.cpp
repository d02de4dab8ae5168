// The binary form of partition entries and tables.
//
// An entry is 32 little-endian bytes: magic 0xAA 0x50, type, subtype, offset
// (u32), size (u32), a 16-byte zero-padded UTF-8 name and a flags word (u32,
// bit 0 encrypted). A table is its entries, an MD5 entry (0xEB 0xEB, fourteen
// 0xFF, the digest of the entries before it), and 0xFF fill up to 0xC00 bytes;
// a record of 32 0xFF bytes ends it.
#include <fmt/format.h>

#include <algorithm>

#include "parttool/constants.h"
#include "parttool/definition.h"
#include "parttool/errors.h"
#include "support/digest.h"
#include "parttool/run.h"
#include "parttool/table.h"
#include "parttool/text.h"

namespace parttable {

namespace {

constexpr std::size_t kNameOffset = 12;
constexpr std::size_t kNameLength = 16;

uint32_t readU32(std::string_view bytes, std::size_t at) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return value;
}

void appendU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

bool isEndMarker(std::string_view record) {
    return std::all_of(record.begin(), record.end(), [](char c) { return static_cast<unsigned char>(c) == 0xFF; });
}

}  // namespace

PartitionDefinition PartitionDefinition::from_binary(std::string_view record, const Run& run) {
    if (record.size() != ENTRY_SIZE) {
        throw InputError(
            fmt::format("Partition definition length must be exactly 32 bytes. Got {} bytes.", record.size()));
    }
    const std::string_view magic = record.substr(0, 2);
    if (static_cast<unsigned char>(magic[0]) != MAGIC_BYTES[0] ||
        static_cast<unsigned char>(magic[1]) != MAGIC_BYTES[1]) {
        throw InputError(fmt::format("Invalid magic bytes ({}) for partition definition", bytesRepr(magic)));
    }
    std::string_view nameField = record.substr(kNameOffset, kNameLength);
    nameField = nameField.substr(0, nameField.find('\0'));
    if (firstInvalidUtf8(nameField)) {
        throw InputError(fmt::format("Partition name {} is not valid UTF-8", bytesRepr(nameField)));
    }

    PartitionDefinition entry;
    entry.name = std::string(nameField);
    entry.type = static_cast<unsigned char>(record[2]);
    entry.subtype = static_cast<unsigned char>(record[3]);
    entry.offset = readU32(record, 4);
    entry.size = readU32(record, 8);
    uint32_t flags = readU32(record, 28);
    const uint32_t encryptedBit = uint32_t{1} << FLAG_ENCRYPTED_BIT;
    if (flags & encryptedBit) {
        entry.encrypted = true;
        flags &= ~encryptedBit;
    }
    if (flags != 0) {
        run.critical(
            fmt::format("WARNING: Partition definition had unknown flag(s) 0x{:08x}. Newer binary format?", flags));
    }
    return entry;
}

std::string PartitionDefinition::to_binary() const {
    checkBinaryRanges();
    std::string out;
    out.reserve(ENTRY_SIZE);
    out += static_cast<char>(MAGIC_BYTES[0]);
    out += static_cast<char>(MAGIC_BYTES[1]);
    out += static_cast<char>(*type);
    out += static_cast<char>(*subtype);
    appendU32(out, static_cast<uint32_t>(*offset));
    appendU32(out, static_cast<uint32_t>(*size));
    // A name longer than the field is cut, but never inside a character, so
    // that the written name reads back as UTF-8.
    out.append(name, 0, utf8PrefixLength(name, kNameLength));
    out.resize(kNameOffset + kNameLength, '\0');
    appendU32(out, encrypted ? uint32_t{1} << FLAG_ENCRYPTED_BIT : 0);
    return out;
}

PartitionTable PartitionTable::from_binary(std::string_view data, const Run& run) {
    // A table is never longer than MAX_PARTITION_LENGTH, end marker included:
    // records past that are no part of any table, and an input that holds no
    // end marker by then is not one.
    const std::string_view tableArea = data.substr(0, MAX_PARTITION_LENGTH);
    PartitionTable table;
    std::string records;  // every partition record so far, for the running MD5
    records.reserve(tableArea.size());
    table.entries_.reserve(tableArea.size() / ENTRY_SIZE);
    for (std::size_t at = 0; at < tableArea.size(); at += ENTRY_SIZE) {
        const std::string_view record = tableArea.substr(at, ENTRY_SIZE);
        if (record.size() < ENTRY_SIZE) throw InputError("Partition table length must be a multiple of 32 bytes");
        if (isEndMarker(record)) return table;
        if (run.settings.md5sum && static_cast<unsigned char>(record[0]) == MD5_PARTITION_BEGIN[0] &&
            static_cast<unsigned char>(record[1]) == MD5_PARTITION_BEGIN[1]) {
            const support::Md5Digest digest = support::md5(records);
            const std::string_view computed(reinterpret_cast<const char*>(digest.data()), digest.size());
            const std::string_view parsed = record.substr(16, 16);
            if (computed != parsed) {
                throw InputError(fmt::format("MD5 checksums don't match! (computed: 0x{}, parsed: 0x{})",
                                             support::hexDigits(computed), support::hexDigits(parsed)));
            }
            continue;
        }
        records.append(record);
        table.append(PartitionDefinition::from_binary(record, run));
    }
    if (data.size() > MAX_PARTITION_LENGTH) {
        throw InputError(fmt::format("Partition table is missing an end-of-table marker within its first {} bytes",
                                     MAX_PARTITION_LENGTH));
    }
    throw InputError("Partition table is missing an end-of-table marker");
}

std::string PartitionTable::to_binary(const Run& run) const {
    std::string out;
    out.reserve(MAX_PARTITION_LENGTH);
    for (const PartitionDefinition& entry : entries_) out += entry.to_binary();
    if (run.settings.md5sum) {
        const support::Md5Digest digest = support::md5(out);
        out.append(reinterpret_cast<const char*>(MD5_PARTITION_BEGIN.data()), MD5_PARTITION_BEGIN.size());
        out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    if (out.size() >= MAX_PARTITION_LENGTH) {
        throw InputError(fmt::format("Binary partition table length ({}) longer than max", out.size()));
    }
    out.resize(MAX_PARTITION_LENGTH, static_cast<char>(0xFF));
    return out;
}

}  // namespace parttable
