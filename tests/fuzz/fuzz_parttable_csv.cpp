// libFuzzer target: arbitrary bytes as CSV partition table text.
//
// Reading, validating and writing must either succeed or fail with
// InputError. A table that validates and writes must read back from its
// binary form with the same entries (names cut to 16 bytes aside), and come
// back unchanged through its CSV form or be refused as CSV.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parttool/errors.h"
#include "parttool/run.h"
#include "parttool/table.h"
#include "roundtrip.h"
#include "support/output_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static support::NullSink silent;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const parttable::Run run{.settings = {.offset_part_table = 0x8000}, .sink = silent};

    parttable::PartitionTable table;
    std::string binary;
    try {
        table = parttable::PartitionTable::from_csv(text, run);
    } catch (const parttable::InputError&) {
        return 0;
    }
    try {
        (void)table.to_csv();  // also before validation, with any values
    } catch (const parttable::InputError&) {
    }
    try {
        table.verify(run);
        binary = table.to_binary(run);
    } catch (const parttable::InputError&) {
        return 0;
    }

    const parttable::PartitionTable reread = parttable::PartitionTable::from_binary(binary, run);
    if (reread.size() != table.size()) std::abort();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const parttable::PartitionDefinition& a = table[i];
        const parttable::PartitionDefinition& b = reread[i];
        if (a.type != b.type || a.subtype != b.subtype || a.offset != b.offset || a.size != b.size ||
            a.encrypted != b.encrypted || !a.name.starts_with(b.name) || b.name.size() > 16) {
            std::abort();
        }
        if (a.name.size() <= 16 && a.name.find('\0') == std::string::npos && a.name != b.name) std::abort();
    }
    parttable::fuzz::checkCsvRoundTrip(table, run);
    return 0;
}
