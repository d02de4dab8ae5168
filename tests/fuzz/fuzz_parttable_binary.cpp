// libFuzzer target: arbitrary bytes as a binary partition table.
//
// Reading must either succeed or fail with InputError. A table that reads and
// validates and whose entries are in offset order must come back unchanged
// through its CSV form and write the same binary, or be refused as CSV.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "parttool/errors.h"
#include "parttool/run.h"
#include "parttool/table.h"
#include "roundtrip.h"
#include "support/output_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static support::NullSink silent;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool md5sum = (size / 32) % 2 == 0;  // exercise both settings, independent of content
    const parttable::Run run{.settings = {.md5sum = md5sum, .offset_part_table = 0x8000}, .sink = silent};

    parttable::PartitionTable table;
    try {
        table = parttable::PartitionTable::from_binary(bytes, run);
        table.verify(run);
    } catch (const parttable::InputError&) {
        return 0;
    }
    parttable::fuzz::checkCsvRoundTrip(table, run);
    return 0;
}
