// Write speed of the flasher stub's core in emulation: 1 MB through the
// emulated line, paced as a UART at 921600 baud, into RAM flash that takes
// as long as a real part (typical block erase and page program times), with
// the overlap of receiving and programming on and off. Reported as 16 KB
// write blocks per second, plain and compressed.
#include <benchmark/benchmark.h>

#include <chrono>

#include "emulation/qemu_machine.h"
#include "emulation/stub_client.h"

namespace {

using namespace stubtest;

constexpr size_t kSize = 1 << 20;
constexpr uint32_t kBlock = 0x4000;
constexpr uint32_t kBaud = 921600;

void writeOneMegabyte(benchmark::State& state) {
    bool overlap = state.range(0) != 0;
    bool compress = state.range(1) != 0;
    Bytes data = firmwareLike(kSize, 42);
    size_t blocks = ((compress ? zlibCompress(data).size() : kSize) + kBlock - 1) / kBlock;
    double seconds = 0;
    for (auto _ : state) {
        QemuMachine machine(EmulatedCpu::riscv, TOVIK_STUB_EMU_RISCV_ELF, kBaud);
        support::CapturingSink sink;
        StubClient client(sink, machine.url());
        client.setFlashSize(EMU_FLASH_SIZE);
        client.loader().write_reg(EMU_CONTROL, (overlap ? EMU_CONTROL_OVERLAP : 0) | EMU_CONTROL_TIMING);
        auto start = std::chrono::steady_clock::now();
        client.writeFlash(0x100000, data, compress, kBlock);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (client.md5(0x100000, kSize) != md5Of(data))
            state.SkipWithError("the flash does not hold what was written");
    }
    state.counters["blocks"] = double(blocks);
    state.counters["blocks_per_s"] = double(blocks) / seconds;
}

BENCHMARK(writeOneMegabyte)
    ->ArgNames({"overlap", "compressed"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
