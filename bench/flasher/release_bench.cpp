// write_flash of a realistic release and read_flash of 4 MB through the
// paced simulated chip at 921600 baud with the flasher stub, against the
// bound of a stop-and-wait link: the bytes on the wire at the line rate (10
// bit times a byte) plus, for writing, the erase and program time the
// flash model charges block by block.
//
// The release: a 27 KB bootloader at 0x1000, a 3 KB partition table at
// 0x8000, an 8 KB otadata at 0xe000, a 1.5 MB application at 0x10000 and a
// 1 MB mostly empty file system image at 0x290000. The bootloader and the
// application are this program's own machine code, so they compress as code
// does. The stub may acknowledge each block before it programs it (argument
// 1) or only afterwards (0, a pure stop-and-wait stub). Counters: wall and bound in seconds, their ratio, the host thread's
// CPU time per MB written (compression included) and the bytes on the wire.
#include <benchmark/benchmark.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "flasher/cli/romlink.h"
#include "loader/connection_request.h"
#include "loader/stub_image.h"
#include "sim/chip/chip.h"
#include "sim/line/line_server.h"
#include "sim/chip/spi_flash.h"
#include "support/tool.h"

namespace {

namespace fs = std::filesystem;
constexpr uint32_t kBaud = 921600;

// ---- Counting the bytes on the wire --------------------------------------

struct WireCount {
    uint64_t sent = 0;
    uint64_t received = 0;
};

class CountingPort final : public serial::Port {
public:
    CountingPort(std::shared_ptr<serial::Port> inner, std::shared_ptr<WireCount> count)
        : inner_(std::move(inner)), count_(std::move(count)) {}
    const std::string& name() const override { return inner_->name(); }
    void setBaudrate(uint32_t baud) override { inner_->setBaudrate(baud); }
    uint32_t baudrate() const override { return inner_->baudrate(); }
    void setReadTimeout(std::optional<double> s) override { inner_->setReadTimeout(s); }
    std::optional<double> readTimeout() const override { return inner_->readTimeout(); }
    void setWriteTimeout(std::optional<double> s) override { inner_->setWriteTimeout(s); }
    size_t inWaiting() override { return inner_->inWaiting(); }
    serial::Bytes read(size_t n) override { return counted(inner_->read(n)); }
    serial::Bytes readFor(size_t n, double maxWait) override { return counted(inner_->readFor(n, maxWait)); }
    void write(std::span<const uint8_t> data) override {
        count_->sent += data.size();
        inner_->write(data);
    }
    void resetInputBuffer() override { inner_->resetInputBuffer(); }
    void resetOutputBuffer() override { inner_->resetOutputBuffer(); }
    void setDTR(bool active) override { inner_->setDTR(active); }
    void setRTS(bool active) override { inner_->setRTS(active); }
    bool dtr() const override { return inner_->dtr(); }
    void close() override { inner_->close(); }
    bool isOpen() const override { return inner_->isOpen(); }

private:
    serial::Bytes counted(serial::Bytes bytes) {
        count_->received += bytes.size();
        return bytes;
    }
    std::shared_ptr<serial::Port> inner_;
    std::shared_ptr<WireCount> count_;
};

class CountingFacility final : public loader::SerialFacility {
public:
    explicit CountingFacility(std::shared_ptr<WireCount> count) : count_(std::move(count)) {}
    std::shared_ptr<serial::Port> open(const std::string& name, const serial::PortOptions& options) const override {
        return std::make_shared<CountingPort>(loader::defaultSerialFacility()->open(name, options), count_);
    }
    std::vector<serial::PortInfo> listPorts() const override { return {}; }

private:
    std::shared_ptr<WireCount> count_;
};

// ---- The release -----------------------------------------------------------

std::vector<uint8_t> ownCode() {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `size` bytes of this program's code from `from` on (wrapping around).
std::vector<uint8_t> codeSlice(const std::vector<uint8_t>& code, size_t from, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        const size_t at = (from + out.size()) % code.size();
        const size_t take = std::min(size - out.size(), code.size() - at);
        out.insert(out.end(), code.begin() + static_cast<std::ptrdiff_t>(at),
                   code.begin() + static_cast<std::ptrdiff_t>(at + take));
    }
    return out;
}

struct ReleaseFile {
    uint32_t address;
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<ReleaseFile> makeRelease(const fs::path& dir) {
    const std::vector<uint8_t> code = ownCode();
    std::vector<ReleaseFile> files;
    // The bootloader starts like an image (magic 0xE9) so that its header is patched as the updater's is.
    auto boot = codeSlice(code, 0x1000, 27 * 1024);
    boot[0] = 0xE9;
    files.push_back({0x1000, "bootloader.bin", boot});
    std::ifstream table(fs::path(TOVIK_SOURCE_DIR) / "samples" / "partitions.bin", std::ios::binary);
    files.push_back({0x8000, "partition-table.bin",
                     std::vector<uint8_t>(std::istreambuf_iterator<char>(table), std::istreambuf_iterator<char>())});
    files.push_back({0xE000, "ota_data_initial.bin", std::vector<uint8_t>(8 * 1024, 0xFF)});
    files.push_back({0x10000, "app.bin", codeSlice(code, 0x20000, 1536 * 1024)});
    // A SPIFFS image: some pages of text-like files, the rest erased.
    std::vector<uint8_t> fs(1024 * 1024, 0xFF);
    std::minstd_rand random(7);
    const std::string words = "servo firmware config calibration angle speed torque id version ";
    for (size_t page = 0; page < 96; ++page) {
        for (size_t i = 0; i < 256; ++i) fs[page * 256 + i] = static_cast<uint8_t>(words[random() % words.size()]);
    }
    files.push_back({0x290000, "spiffs.bin", fs});
    for (const ReleaseFile& file : files) {
        std::ofstream out(dir / file.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    }
    return files;
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double wallSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The chip, its line, and a stub-running loader at 921600 baud.
struct PacedStubLink {
    explicit PacedStubLink(bool overlap = true) {
        sim::Scenario scenario;
        scenario.stubOverlap = overlap;
        scenario.chip = sim::ChipKind::Esp32;
        scenario.pacing.link = true;
        scenario.pacing.flash = true;
        const auto& builtIn = *loader::builtInStubImages();
        for (const auto& [family, image] : builtIn) {
            if (family != loader::ChipFamily::esp32) continue;
            sim::StubImage known;
            known.chip = sim::ChipKind::Esp32;
            known.text = image.text;
            known.text_start = image.text_start;
            known.data = image.data;
            known.data_start = image.data_start;
            known.entry = image.entry;
            scenario.stubImages.push_back(known);
        }
        chip = std::make_shared<sim::Chip>(scenario);
        server = std::make_unique<sim::LineServer>(chip);
        loader::ConnectionRequest request;
        request.port = server->url();
        request.chip = "esp32";
        const loader::LinkContext link(sink, loader::LinkServices{.serial = std::make_shared<CountingFacility>(wire)});
        rom = loader::connect_to_chip(link, request);
        stub = rom->run_stub();
        stub->change_baud(kBaud);
        sink.clear();
    }
    ~PacedStubLink() { stub->port()->close(); }

    support::CapturingSink sink;
    std::shared_ptr<WireCount> wire = std::make_shared<WireCount>();
    std::shared_ptr<sim::Chip> chip;
    std::unique_ptr<sim::LineServer> server;
    std::unique_ptr<loader::ESPLoader> rom;
    std::unique_ptr<loader::ESPLoader> stub;
};

void BM_WriteRelease(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("release_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::vector<ReleaseFile> files = makeRelease(dir);
    std::vector<std::string> argv = {"--baud", "115200", "--after", "no_reset", "--chip", "esp32", "write_flash",
                                     "--flash_mode", "dio", "--flash_size", "detect", "--flash_freq", "40m"};
    uint64_t total = 0;
    double flashSeconds = 0;
    for (const ReleaseFile& file : files) {
        argv.push_back(fmt::format("{:#x}", file.address));
        argv.push_back((dir / file.name).string());
        total += file.bytes.size();
        const uint32_t padded = static_cast<uint32_t>((file.bytes.size() + 3) / 4 * 4);
        const uint32_t eraseStart = file.address / 0x1000 * 0x1000;
        const uint32_t eraseEnd = (file.address + padded + 0xFFF) / 0x1000 * 0x1000;
        flashSeconds += std::chrono::duration<double>(sim::SpiFlash::eraseTime(eraseStart, eraseEnd - eraseStart) +
                                                      sim::SpiFlash::programTime(padded))
                            .count();
    }
    for (auto _ : state) {
        state.PauseTiming();
        PacedStubLink link(state.range(0) != 0);
        support::ToolContext context(link.sink);
        *link.wire = {};
        state.ResumeTiming();
        const double wallStart = wallSeconds();
        const double cpuStart = threadCpuSeconds();
        flasher::main(argv, context, link.stub.get());
        const double cpu = threadCpuSeconds() - cpuStart;
        const double wall = wallSeconds() - wallStart;
        state.PauseTiming();
        const double wireSeconds = static_cast<double>(link.wire->sent + link.wire->received) * 10 / kBaud;
        const double bound = wireSeconds + flashSeconds;
        state.counters["wall_s"] = wall;
        state.counters["bound_s"] = bound;
        state.counters["wire_s"] = wireSeconds;
        state.counters["flash_s"] = flashSeconds;
        state.counters["ratio"] = wall / bound;
        state.counters["cpu_ms_per_MB"] = cpu * 1000 / (static_cast<double>(total) / 1e6);
        state.counters["wire_bytes"] = static_cast<double>(link.wire->sent + link.wire->received);
        state.ResumeTiming();
    }
    fs::remove_all(dir);
}
// Argument 1: the stub acknowledges a block before programming it; 0: after.
BENCHMARK(BM_WriteRelease)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_Read4MB(benchmark::State& state) {
    const uint32_t length = 4 * 1024 * 1024;
    for (auto _ : state) {
        state.PauseTiming();
        PacedStubLink link;
        *link.wire = {};
        state.ResumeTiming();
        const double wallStart = wallSeconds();
        benchmark::DoNotOptimize(link.stub->read_flash(0, length));
        const double wall = wallSeconds() - wallStart;
        state.PauseTiming();
        // The data flows one way; the acknowledgements travel the other way at the same time.
        const double bound = static_cast<double>(std::max(link.wire->received, link.wire->sent)) * 10 / kBaud;
        state.counters["wall_s"] = wall;
        state.counters["bound_s"] = bound;
        state.counters["ratio"] = wall / bound;
        state.counters["wire_bytes"] = static_cast<double>(link.wire->received);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Read4MB)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
