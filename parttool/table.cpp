// Table-wide checks and look-ups.
#include "parttool/table.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "parttool/constants.h"
#include "parttool/errors.h"
#include "parttool/fields.h"
#include "parttool/keywords.h"
#include "parttool/text.h"

namespace parttable {

namespace {

// Checks a partition table as a whole and finds entries in it. verify() goes from single entries
// to unique names to the layout in flash, and stops at the first error; the later steps rely on
// the earlier ones. The look-ups scan the entries in table order and work on unverified tables
// too, where they return the first match. Pointers and references they return point into the
// table's own entries.
int64_t resolveNumber(const TypeRef& ref, KeywordTable keywords) {
    if (const auto* number = std::get_if<int64_t>(&ref.value())) return *number;
    const std::string& text = std::get<std::string>(ref.value());
    // Keywords are tried before numbers and must match in case. The number syntax here has no size
    // suffixes, so "4k" is refused.
    if (const auto keyword = findKeyword(keywords, text)) return *keyword;
    int64_t value = 0;
    if (parseIntegerText(text, value) != IntegerParse::Ok) {
        throw InputError(fmt::format("Invalid number '{}'", text));
    }
    return value;
}

// Sorting hashes keeps the common case, all names distinct, cheap; names are
// compared only where hashes meet.
bool hasDuplicateNames(const PartitionTable::Entries& entries) {
    std::vector<std::pair<std::size_t, const std::string*>> byHash;
    byHash.reserve(entries.size());
    for (const PartitionDefinition& entry : entries) byHash.emplace_back(std::hash<std::string>{}(entry.name), &entry.name);
    std::sort(byHash.begin(), byHash.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < byHash.size(); ++i) {
        // Equal hashes are adjacent after the sort, so the inner loop stays within one group. With
        // hashes 5, 7, 7 a single pair of names is compared, and different names that share a hash
        // do not count as duplicates.
        for (std::size_t k = i + 1; k < byHash.size() && byHash[k].first == byHash[i].first; ++k) {
            if (*byHash[k].second == *byHash[i].second) return true;
        }
    }
    return false;
}

}  // namespace

void PartitionTable::verify(const Run& run) const {
    for (const PartitionDefinition& entry : entries_) entry.verify(run);

    if (hasDuplicateNames(entries_)) {
        // Every entry whose name occurs more than once, in name order, equal
        // names in table order.
        std::vector<const PartitionDefinition*> byName;
        for (const PartitionDefinition& entry : entries_) byName.push_back(&entry);
        std::stable_sort(byName.begin(), byName.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
        std::string listing = "A list of partitions that have the same name:\n";
        // Equal names are neighbours after the sort, so looking one step to each side is enough:
        // for a, b, b, c both b rows are listed.
        for (std::size_t i = 0; i < byName.size(); ++i) {
            const bool sameAsPrevious = i > 0 && byName[i - 1]->name == byName[i]->name;
            const bool sameAsNext = i + 1 < byName.size() && byName[i + 1]->name == byName[i]->name;
            if (sameAsPrevious || sameAsNext) listing += byName[i]->to_csv() + "\n";
        }
        run.sink.out(listing);
        throw InputError("Partition names must be unique");
    }

    // Pointers are sorted rather than entries, so the table keeps its own order, which this const
    // method may not change.
    std::vector<const PartitionDefinition*> byOffset;
    byOffset.reserve(entries_.size());
    for (const PartitionDefinition& entry : entries_) byOffset.push_back(&entry);
    const auto byOffsetLess = [](const auto* a, const auto* b) { return *a < *b; };
    if (!std::is_sorted(byOffset.begin(), byOffset.end(), byOffsetLess)) {
        std::stable_sort(byOffset.begin(), byOffset.end(), byOffsetLess);
    }
    // The first address behind the table itself; a partition may start exactly there.
    const int64_t limit = run.settings.offset_part_table + PARTITION_TABLE_SIZE;
    const PartitionDefinition* previous = nullptr;
    for (const auto* entry : byOffset) {
        // Every entry has passed verify(), so its offset and size are set.
        if (*entry->offset < limit) {
            throw InputError(fmt::format("Partition offset {} is below {}", hex(*entry->offset), hex(limit)));
        }
        // Comparing neighbours suffices, because the previous entry has already been shown to
        // start no earlier than the end of the one before it. With 0x5000 bytes at 0x10000, a next
        // entry at 0x15000 fits and one at 0x14000 overlaps. The sum cannot overflow, as both
        // values were limited to 32 bits.
        if (previous != nullptr && *entry->offset < *previous->offset + *previous->size) {
            throw InputError(fmt::format("Partition at {} overlaps {}-{}", hex(*entry->offset), hex(*previous->offset),
                                         hex(*previous->offset + *previous->size - 1)));
        }
        previous = entry;
    }
}

int64_t PartitionTable::flash_size() const {
    const PartitionDefinition* last = nullptr;
    for (const PartitionDefinition& entry : entries_) {
        // An absent offset orders below any set one, and on equal offsets the earlier entry is
        // kept.
        if (last == nullptr || entry > *last) last = &entry;
    }
    if (last == nullptr) return 0;
    // The end of the entry with the highest offset, with absent fields counted as 0: 0x100000
    // bytes at 0x10000 give 0x110000.
    return last->offset.value_or(0) + last->size.value_or(0);
}

const PartitionDefinition* PartitionTable::find_by_name(std::string_view name) const {
    for (const PartitionDefinition& entry : entries_) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

const PartitionDefinition* PartitionTable::find_by_type(const TypeRef& type, const TypeRef& subtype) const {
    const int64_t typeNumber = resolveNumber(type, typeKeywords());
    // The type must be resolved first because its number selects the subtype keywords. "data" and
    // "nvs" become 1 and 2, while "app" and "nvs" fail with InputError, since "nvs" is neither an
    // app keyword nor a number.
    const int64_t subtypeNumber = resolveNumber(subtype, subtypeKeywords(typeNumber));
    for (const PartitionDefinition& entry : entries_) {
        // An absent field equals no number, so incomplete entries are passed over.
        if (entry.type == typeNumber && entry.subtype == subtypeNumber) return &entry;
    }
    return nullptr;
}

const PartitionDefinition& PartitionTable::operator[](const std::string& name) const {
    // Unlike find_by_name(), a missing name is an error here, because a reference cannot express
    // "none".
    if (const auto* entry = find_by_name(name)) return *entry;
    throw LookupError(fmt::format("No partition entry named '{}'", name));
}

}  // namespace parttable
