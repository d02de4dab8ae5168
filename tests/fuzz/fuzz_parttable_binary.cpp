// libFuzzer target: arbitrary bytes as a binary partition table.
//
// Reading must either succeed or fail with InputError. A table that reads and
// validates, whose entries are in offset order and whose names survive CSV,
// must come back unchanged through its CSV form and write the same binary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "parttool/errors.h"
#include "parttool/settings.h"
#include "parttool/table.h"
#include "roundtrip.h"
#include "support/output_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static support::NullSink silent;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool md5sum = (size / 32) % 2 == 0;  // exercise both settings, independent of content
    const parttable::ScopedSettings scope({.md5sum = md5sum, .offset_part_table = 0x8000, .sink = &silent});

    parttable::PartitionTable table;
    try {
        table = parttable::PartitionTable::from_binary(bytes);
        table.verify();
    } catch (const parttable::InputError&) {
        return 0;
    }
    parttable::fuzz::checkCsvRoundTrip(table);
    return 0;
}
