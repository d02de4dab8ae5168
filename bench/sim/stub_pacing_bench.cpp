// The flasher stub in the simulated chip at 921600 baud with pacing on (the
// line rate and the flash's erase and program times). A compressed flash
// write with the stub's overlap on and off, reported with the stop-and-wait
// bound of the same write: the bytes on the wire in both directions at the
// line rate plus the flash work the pacing models. With overlap on the wall
// time falls below that bound, because the flash work of one block runs while
// the next block is on the wire. And a streamed flash read, reported with
// its wire bound (the data frames at the line rate; the acknowledgements
// travel the other way at the same time).
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "loader/chips.h"
#include "loader/protocol.h"
#include "loader/slip.h"
#include "sim/chip/chip.h"
#include "sim/line/line_server.h"
#include "support/output_sink.h"

namespace {

using Bytes = std::vector<uint8_t>;
using loader::packWords;

constexpr uint32_t kBaud = 921600;
constexpr uint32_t kOffset = 0x10000;

Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = uint8_t(gen());
    return out;
}

// Something like an application image: compresses to about a third.
Bytes applicationLike(size_t n) {
    Bytes out = randomBytes(n, 11);
    for (size_t i = 0; i < n; ++i)
        if (i % 3 != 0) out[i] = uint8_t("tovik firmware "[i % 15]);
    return out;
}

Bytes zlibCompress(const Bytes& bytes) {
    uLongf size = compressBound(uLong(bytes.size()));
    Bytes out(size);
    compress2(out.data(), &size, bytes.data(), uLong(bytes.size()), 9);
    out.resize(size);
    return out;
}

Bytes blockRequest(std::span<const uint8_t> block, uint32_t seq) {
    Bytes data = packWords({uint32_t(block.size()), seq, 0, 0});
    data.insert(data.end(), block.begin(), block.end());
    return data;
}

class WaitClock final : public support::Clock {
public:
    double now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
};

// A paced ESP32 running a stub image made of test bytes, and a stub link at 921600.
struct PacedStub {
    explicit PacedStub(bool overlap) {
        image = {sim::ChipKind::Esp32, 0x400BE000, randomBytes(3432, 1), 0x3FFDEBA8, randomBytes(4, 2), 0x400BE5AC};
        sim::Scenario scenario;
        scenario.chip = sim::ChipKind::Esp32;
        scenario.pacing = {.link = true, .flash = true};
        scenario.stubOverlap = overlap;
        scenario.stubImages = {image};
        chip = std::make_shared<sim::Chip>(scenario);
        server = std::make_unique<sim::LineServer>(chip);
        loader::LinkContext link(sink);
        link.clock = std::make_shared<WaitClock>();
        rom = loader::_chip_to_rom_loader("esp32").create(link, server->url(), {});
        rom->connect(loader::ConnectMode::default_reset, 3);
        rom->port()->setReadTimeout(loader::DEFAULT_TIMEOUT);
        for (const auto& [start, bytes] : {std::pair{image.text_start, image.text}, {image.data_start, image.data}}) {
            rom->check_command("enter RAM download mode", loader::ESP_MEM_BEGIN,
                               packWords({uint32_t(bytes.size()), 1, rom->ESP_RAM_BLOCK, start}));
            rom->check_command("write to target RAM", loader::ESP_MEM_DATA, blockRequest(bytes, 0),
                               loader::checksum(bytes));
        }
        rom->command(loader::ESP_MEM_END, packWords({0, image.entry}), 0, true, loader::DEFAULT_TIMEOUT);
        rom->read();  // the greeting
        stub = rom->make_stub_loader();
        stub->change_baud(kBaud);
    }

    sim::StubImage image;
    std::shared_ptr<sim::Chip> chip;
    std::unique_ptr<sim::LineServer> server;
    support::CapturingSink sink;
    std::unique_ptr<loader::ESPLoader> rom;
    std::unique_ptr<loader::ESPLoader> stub;
};

void BM_PacedCompressedWrite(benchmark::State& state) {
    const bool overlap = state.range(0) != 0;
    const Bytes image = applicationLike(size_t(state.range(1)));
    const Bytes compressed = zlibCompress(image);
    PacedStub link(overlap);
    const uint32_t block = link.stub->FLASH_WRITE_SIZE;
    const uint32_t blocks = (uint32_t(compressed.size()) + block - 1) / block;

    // The stop-and-wait bound: every frame on the wire, one after the other,
    // and the flash work the pacing charges for the region.
    size_t wireBytes = 0;
    auto frameBytes = [](const Bytes& payload) { return loader::slipEncode(payload).size(); };
    const Bytes answer(10, 0);
    auto exchange = [&](uint8_t op, const Bytes& data) {
        wireBytes += frameBytes(loader::buildRequest(op, data, 0)) + frameBytes(answer);
    };
    exchange(loader::ESP_FLASH_DEFL_BEGIN, packWords({0, 0, 0, 0}));
    for (uint32_t seq = 0; seq < blocks; ++seq) {
        const size_t from = size_t(seq) * block;
        const auto piece = std::span(compressed).subspan(from, std::min<size_t>(block, compressed.size() - from));
        exchange(loader::ESP_FLASH_DEFL_DATA, blockRequest(piece, seq));
    }
    exchange(loader::ESP_FLASH_DEFL_END, packWords({1}));
    const double bound = double(wireBytes) * 10 / kBaud +
                         std::chrono::duration<double>(sim::SpiFlash::eraseTime(kOffset, uint32_t(image.size())) +
                                                       sim::SpiFlash::programTime(uint32_t(image.size())))
                             .count();

    for (auto _ : state) {
        link.stub->check_command("enter compressed flash mode", loader::ESP_FLASH_DEFL_BEGIN,
                                 packWords({uint32_t(image.size()), blocks, block, kOffset}));
        for (uint32_t seq = 0; seq < blocks; ++seq) {
            const size_t from = size_t(seq) * block;
            const auto piece = std::span(compressed).subspan(from, std::min<size_t>(block, compressed.size() - from));
            link.stub->check_command("write compressed data to flash", loader::ESP_FLASH_DEFL_DATA,
                                     blockRequest(piece, seq), loader::checksum(piece), loader::DEFAULT_TIMEOUT);
        }
        link.stub->check_command("leave compressed flash mode", loader::ESP_FLASH_DEFL_END, packWords({1}));
    }
    state.counters["bound_s"] = bound;
    state.counters["wire_bytes"] = double(wireBytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}
// Arguments: overlap (1 on, 0 off), image size.
BENCHMARK(BM_PacedCompressedWrite)
    ->Args({1, 512 * 1024})
    ->Args({0, 512 * 1024})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PacedStreamedRead(benchmark::State& state) {
    const uint32_t length = uint32_t(state.range(0));
    constexpr uint32_t kPacket = 0x1000;
    PacedStub link(true);
    const Bytes flash = link.chip->readFlash(kOffset, length);
    size_t wireBytes = 0;
    for (uint32_t at = 0; at < length; at += kPacket)
        wireBytes += loader::slipEncode(std::span(flash).subspan(at, std::min(kPacket, length - at))).size();
    const double bound = double(wireBytes) * 10 / kBaud;

    for (auto _ : state) {
        link.stub->check_command("read flash", loader::ESP_READ_FLASH, packWords({kOffset, length, kPacket, 64}));
        uint32_t received = 0;
        while (received < length) {
            received += uint32_t(link.stub->read().size());
            link.stub->write(packWords({received}));
        }
        benchmark::DoNotOptimize(link.stub->read());  // the digest
    }
    state.counters["bound_s"] = bound;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
}
// Argument: bytes read.
BENCHMARK(BM_PacedStreamedRead)->Arg(256 * 1024)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
