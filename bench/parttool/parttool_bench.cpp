// Speed of reading and writing a full partition table (94 entries, the most
// that fit beside the MD5 entry) in both forms, and of the round trip
// binary -> CSV -> binary that the converter makes twice per update.
#include <benchmark/benchmark.h>

#include <string>

#include "parttool/run.h"
#include "parttool/table.h"
#include "support/output_sink.h"

namespace {

using parttable::PartitionDefinition;
using parttable::PartitionTable;

PartitionTable fullTable() {
    PartitionTable table;
    int64_t offset = 0x9000;
    for (int i = 0; i < 94; ++i) {
        PartitionDefinition entry;
        entry.name = "part" + std::to_string(i);
        const bool app = i % 4 == 0;
        entry.type = app ? 0 : 1;
        entry.subtype = app ? 0x10 + (i / 4) % 16 : 0x82;
        if (app) offset = (offset + 0xFFFF) & ~int64_t{0xFFFF};
        entry.offset = offset;
        entry.size = app ? 0x40000 : 0x3000;
        entry.encrypted = i % 7 == 0;
        offset += *entry.size;
        table.append(entry);
    }
    return table;
}

struct Fixture {
    support::NullSink silent;
    parttable::Run run{.settings = {.offset_part_table = 0x8000}, .sink = silent};
    PartitionTable table = fullTable();
    std::string binary = table.to_binary(run);
    std::string csv = table.to_csv();
};

void BM_ReadBinary(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) benchmark::DoNotOptimize(PartitionTable::from_binary(f.binary, f.run));
}
BENCHMARK(BM_ReadBinary);

void BM_WriteBinary(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) benchmark::DoNotOptimize(f.table.to_binary(f.run));
}
BENCHMARK(BM_WriteBinary);

void BM_ReadCsv(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) benchmark::DoNotOptimize(PartitionTable::from_csv(f.csv, f.run));
}
BENCHMARK(BM_ReadCsv);

void BM_WriteCsv(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) benchmark::DoNotOptimize(f.table.to_csv());
}
BENCHMARK(BM_WriteCsv);

void BM_Verify(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) f.table.verify(f.run);
}
BENCHMARK(BM_Verify);

// binary -> table -> CSV text -> table -> binary, as the converter does it
// (with validation of both tables).
void BM_BinaryCsvBinaryRoundTrip(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        const PartitionTable fromBinary = PartitionTable::from_binary(f.binary, f.run);
        fromBinary.verify(f.run);
        const PartitionTable fromCsv = PartitionTable::from_csv(fromBinary.to_csv(), f.run);
        fromCsv.verify(f.run);
        benchmark::DoNotOptimize(fromCsv.to_binary(f.run));
    }
}
BENCHMARK(BM_BinaryCsvBinaryRoundTrip);

}  // namespace
