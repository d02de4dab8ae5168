// PartitionTable: the ordered sequence of partition entries of one table.
//
// Binary reading and writing live in binary.cpp, CSV in csv.cpp, and the
// checks and look-ups in table.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "parttool/definition.h"
#include "parttool/run.h"

namespace parttable {

// A type or subtype as a caller names it: a number, a keyword, or numeric
// text with an optional 0x/0o/0b prefix.
class TypeRef {
public:
    TypeRef(int64_t number) : value_(number) {}  // NOLINT: implicit on purpose
    TypeRef(int number) : value_(int64_t{number}) {}  // NOLINT
    TypeRef(std::string text) : value_(std::move(text)) {}  // NOLINT
    TypeRef(const char* text) : value_(std::string(text)) {}  // NOLINT

    const std::variant<int64_t, std::string>& value() const { return value_; }

private:
    std::variant<int64_t, std::string> value_;
};

class PartitionTable {
public:
    using Entries = std::vector<PartitionDefinition>;

    PartitionTable() = default;
    explicit PartitionTable(Entries entries) : entries_(std::move(entries)) {}

    // Reads a binary table; fails with InputError. The table and its end
    // marker lie within the first MAX_PARTITION_LENGTH bytes; what follows
    // the end marker is not examined.
    static PartitionTable from_binary(std::string_view data, const Run& run);
    // The MAX_PARTITION_LENGTH-byte binary table; fails with InputError.
    std::string to_binary(const Run& run) const;

    // Reads CSV text (UTF-8) and places the partitions; fails with InputError.
    static PartitionTable from_csv(std::string_view text, const Run& run);
    // The CSV text, header lines first, each line ending in a line feed.
    // Fails with InputError, naming the partition, when a name would not read
    // back as written (a comma, a line break, a leading "#", white space at
    // either end, a variable reference): CSV has no quoting.
    std::string to_csv() const;

    // Checks every entry and the table as a whole with the run's settings;
    // fails with InputError or ValidationError.
    void verify(const Run& run) const;

    // End address of the partition with the highest offset; 0 when empty.
    int64_t flash_size() const;

    const PartitionDefinition* find_by_name(std::string_view name) const;
    // Fails with InputError when a text is neither a keyword nor a number.
    const PartitionDefinition* find_by_type(const TypeRef& type, const TypeRef& subtype) const;

    // The first entry with that name; fails with LookupError
    // "No partition entry named '%s'".
    const PartitionDefinition& operator[](const std::string& name) const;
    const PartitionDefinition& operator[](std::size_t index) const { return entries_[index]; }
    PartitionDefinition& operator[](std::size_t index) { return entries_[index]; }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void append(PartitionDefinition entry) { entries_.push_back(std::move(entry)); }
    Entries::const_iterator begin() const { return entries_.begin(); }
    Entries::const_iterator end() const { return entries_.end(); }
    Entries::iterator begin() { return entries_.begin(); }
    Entries::iterator end() { return entries_.end(); }
    const Entries& entries() const { return entries_; }

    friend bool operator==(const PartitionTable& a, const PartitionTable& b) { return a.entries_ == b.entries_; }

private:
    Entries entries_;
};

}  // namespace parttable
