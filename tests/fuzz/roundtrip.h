// The CSV round-trip property shared by the partition table fuzz targets.
#pragma once

#include <cstdlib>

#include "parttool/errors.h"
#include "parttool/run.h"
#include "parttool/table.h"

namespace parttable::fuzz {

// A validated table whose entries are in offset order either cannot be
// written as CSV (InputError, for a name that would not read back) or reads
// back equal from its CSV text and writes the same binary: a conversion
// never changes a table silently.
inline void checkCsvRoundTrip(const PartitionTable& table, const Run& run) {
    for (std::size_t i = 1; i < table.size(); ++i) {
        if (table[i].offset < table[i - 1].offset) return;
    }
    std::string csv;
    try {
        csv = table.to_csv();
    } catch (const InputError&) {
        return;
    }
    const PartitionTable again = PartitionTable::from_csv(csv, run);
    if (!(again == table)) std::abort();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (again[i].encrypted != table[i].encrypted) std::abort();
    }
    if (again.to_binary(run) != table.to_binary(run)) std::abort();
}

}  // namespace parttable::fuzz
