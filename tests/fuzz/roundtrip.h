// The CSV round-trip property shared by the partition table fuzz targets.
#pragma once

#include <cstdlib>
#include <string_view>

#include "parttool/table.h"

namespace parttable::fuzz {

using namespace std::string_view_literals;

// Whether a name reads back from a CSV row exactly as written: no comma, no
// line end or NUL, no blank at either end, no "$" (variable references) and
// no "#" at the start of a row.
inline bool survivesCsv(std::string_view name) {
    if (name.find_first_of(",$\r\n\0"sv) != std::string_view::npos) return false;
    if (!name.empty() && (name.front() == '#' || std::string_view(" \t\v\f").find(name.front()) != std::string_view::npos ||
                          std::string_view(" \t\v\f").find(name.back()) != std::string_view::npos)) {
        return false;
    }
    return true;
}

// A validated table whose entries are in offset order and whose names
// survive CSV reads back equal from its CSV text and writes the same binary.
inline void checkCsvRoundTrip(const PartitionTable& table) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!survivesCsv(table[i].name)) return;
        if (i > 0 && table[i].offset < table[i - 1].offset) return;
    }
    const PartitionTable again = PartitionTable::from_csv(table.to_csv());
    if (!(again == table)) std::abort();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (again[i].encrypted != table[i].encrypted) std::abort();
    }
    if (again.to_binary() != table.to_binary()) std::abort();
}

}  // namespace parttable::fuzz
