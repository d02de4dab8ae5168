// PartitionDefinition: one entry of a partition table.
//
// Its binary form is defined in binary.cpp, its CSV form in csv.cpp, and its
// checks, flags and comparisons in definition.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parttable {

struct Run;

class PartitionDefinition {
public:
    // The magic at the start of every binary entry (little-endian 0x50AA).
    static constexpr std::array<uint8_t, 2> MAGIC_BYTES = {0xAA, 0x50};
    // Known flags and their bit numbers; "encrypted" is the only one.
    static constexpr std::string_view FLAG_ENCRYPTED = "encrypted";
    static constexpr int FLAG_ENCRYPTED_BIT = 0;

    // Offsets of app partitions are aligned to 64 KiB, all others to 4 bytes.
    static int64_t alignment(int64_t type);

    std::string name;                // UTF-8
    std::optional<int64_t> type;     // 0 app, 1 data, or another number up to 255
    std::optional<int64_t> subtype;  // meaning depends on the type
    std::optional<int64_t> offset;   // absent while a CSV row waits for placement
    std::optional<int64_t> size;     // negative while a CSV row reaches up to an address
    bool encrypted = false;
    std::optional<int> line_no;      // 1-based source line of entries read from CSV

    // Decodes one 32-byte binary record; fails with InputError, writes
    // warnings to the run.
    static PartitionDefinition from_binary(std::string_view record, const Run& run);
    // The 32-byte binary record; fails with ValidationError when a field is
    // missing or does not fit its binary field.
    std::string to_binary() const;

    // One trimmed, non-comment CSV line; fails with InputError.
    static PartitionDefinition from_csv(std::string_view line, int line_no);
    // The CSV row, without a line end, whatever the name holds (see
    // PartitionTable::to_csv for text that must read back).
    std::string to_csv() const;
    // Appends the CSV row to out.
    void appendCsv(std::string& out) const;

    // Checks the entry with the run's settings; fails with ValidationError,
    // writes warnings to the run.
    void verify(const Run& run) const;
    // Checks that every field is present and fits its binary field.
    void checkBinaryRanges() const;

    // Names of the set flags, in bit order.
    std::vector<std::string> get_flags_list() const;

    // Equal when name, type, subtype, offset and size are; the flags are not compared.
    friend bool operator==(const PartitionDefinition& a, const PartitionDefinition& b);
    // Ordering compares offsets only.
    friend bool operator<(const PartitionDefinition& a, const PartitionDefinition& b) { return a.offset < b.offset; }
    friend bool operator>(const PartitionDefinition& a, const PartitionDefinition& b) { return a.offset > b.offset; }
    friend bool operator<=(const PartitionDefinition& a, const PartitionDefinition& b) { return a.offset <= b.offset; }
    friend bool operator>=(const PartitionDefinition& a, const PartitionDefinition& b) { return a.offset >= b.offset; }
};

}  // namespace parttable
