// The cost of one full register read against the simulated chip without
// link pacing: request framing, the rfc2217:// transport over loopback TCP,
// the chip's ROM loader and the framed answer back. This is the floor of a
// command's latency when the serial line itself costs nothing.
#include <benchmark/benchmark.h>

#include <memory>

#include "loader/chips.h"
#include "loader/detect.h"
#include "sim/chip/chip.h"
#include "sim/line/line_server.h"
#include "support/output_sink.h"

namespace {

void BM_SimulatedChipReadReg(benchmark::State& state) {
    sim::Scenario scenario;
    scenario.chip = sim::ChipKind::Esp32;
    auto chip = std::make_shared<sim::Chip>(scenario);
    sim::LineServer server(chip);
    support::CapturingSink sink;
    auto link = loader::detect_chip(loader::LinkContext(sink), server.url());
    for (auto _ : state) {
        benchmark::DoNotOptimize(link->read_reg(0x40001000));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimulatedChipReadReg)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
