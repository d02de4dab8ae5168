// write_flash through the paced simulated chip (bytes at the line rate,
// datasheet erase and program times) with the flasher stub, against the
// overlapped ideal: per region the larger of the time its bytes need on the
// line and the time the flash needs for it (the two overlap when the stub
// answers a block before programming it), plus what no line can hide.
//
//   line time   the region's packets (compressed when romlink compresses),
//               SLIP-framed, at 10 bit times a byte
//   flash time  erasing the sectors the region touches (64 KB blocks where
//               aligned) and programming its pages that are not all 0xFF
//               (erased flash holds those already)
//   fixed       verifying each region (the chip reads it for its MD5), the
//               only cost of a region romlink finds the flash holds
//               already (by the chip's digest); for the whole process also the session's own waits (the reset
//               sequence, the SYNC the chip misses after a reset, the
//               settling after the baud change, the hard reset) and the
//               stub's image at the target rate
//
// Cases: the write phase (chip connected, stub running, rate changed; only
// write_flash is timed) for incompressible data and for a realistic release
// (a 27 KB bootloader at 0x1000, a 3 KB partition table at 0x8000, an 8 KB
// otadata at 0xe000, a 1.5 MB application at 0x10000 and a 1 MB mostly empty
// file system at 0x290000; bootloader and application are this program's
// own machine code); and whole romlink processes as the updater runs them
// (reset into the ROM loader, stub, write, hard reset): the realistic
// release over other data, the demo's release over its other revision, and
// the large sample release written again onto a robot that holds it.
//
// Counters: wall_s, bound_s and their ratio; the host thread's CPU time per
// MB written (compression included); for whole processes the regions found
// unchanged. A romlink without --skip-unchanged writes everything.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "flasher/cli/romlink.h"
#include "flasher/image/compress.h"
#include "loader/connection_request.h"
#include "loader/link_context.h"
#include "loader/protocol.h"
#include "loader/stub_image.h"
#include "sim/chip/chip.h"
#include "sim/chip/spi_flash.h"
#include "sim/line/line_server.h"
#include "support/tool.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBlock = 0x4000;  // the stub's write block
constexpr uint32_t kFlashSize = 4 * 1024 * 1024;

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

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ---- Regions and their bound ---------------------------------------------

struct Region {
    uint32_t address;
    std::string name;
    Bytes bytes;
};

double seconds(std::chrono::nanoseconds duration) { return std::chrono::duration<double>(duration).count(); }

// The region's packets on the wire, one per block: SLIP ends, packet and
// data headers, and the payload with its escapes.
double lineSeconds(const Bytes& payload, uint32_t baud) {
    uint64_t wire = 0;
    for (size_t at = 0; at < payload.size(); at += kBlock) {
        const size_t end = std::min<size_t>(payload.size(), at + kBlock);
        wire += 2 + loader::PACKET_HEADER_LENGTH + 16 + (end - at);
        wire += static_cast<uint64_t>(std::count_if(payload.begin() + static_cast<std::ptrdiff_t>(at),
                                                    payload.begin() + static_cast<std::ptrdiff_t>(end),
                                                    [](uint8_t b) { return b == 0xC0 || b == 0xDB; }));
    }
    return static_cast<double>(wire) * 10 / baud;
}

// Erasing what the region touches and programming its pages that hold data.
double flashSeconds(uint32_t address, const Bytes& image) {
    const uint32_t start = address / sim::SpiFlash::kSectorSize * sim::SpiFlash::kSectorSize;
    const uint32_t end = (address + static_cast<uint32_t>(image.size()) + sim::SpiFlash::kSectorSize - 1) /
                         sim::SpiFlash::kSectorSize * sim::SpiFlash::kSectorSize;
    uint32_t pages = 0;
    for (uint32_t at = address; at < address + image.size();) {
        const uint32_t pageEnd = std::min<uint32_t>(address + static_cast<uint32_t>(image.size()),
                                                    (at / sim::SpiFlash::kPageSize + 1) * sim::SpiFlash::kPageSize);
        const auto from = image.begin() + (at - address), to = image.begin() + (pageEnd - address);
        if (!std::all_of(from, to, [](uint8_t b) { return b == 0xFF; })) ++pages;
        at = pageEnd;
    }
    return seconds(sim::SpiFlash::eraseTime(start, end - start)) +
           seconds(sim::SpiFlash::programTime(pages * sim::SpiFlash::kPageSize));
}

struct Bound {
    double write = 0;   // per region the larger of line and flash time
    double verify = 0;  // the chip reading each region for its MD5
    double total() const { return write + verify; }
};

// `unchanged`: the flash holds these regions already; only their MD5 is due.
Bound boundOf(const std::vector<Region>& regions, uint32_t baud, bool compressed,
              const std::vector<bool>& unchanged = {}) {
    Bound bound;
    for (size_t i = 0; i < regions.size(); ++i) {
        const Region& region = regions[i];
        Bytes image = region.bytes;
        image.resize((image.size() + 3) / 4 * 4, 0xFF);
        bound.verify += seconds(sim::SpiFlash::readTime(static_cast<uint32_t>(image.size())));
        if (i < unchanged.size() && unchanged[i]) continue;
        const Bytes payload = compressed ? flasher::compressImage(image) : image;
        bound.write += std::max(lineSeconds(payload, baud), flashSeconds(region.address, image));
    }
    return bound;
}

// What a whole session spends whatever it writes: the loader's waits and
// the stub at the target rate.
double sessionSeconds(uint32_t baud) {
    const loader::StubImage& stub = loader::builtInStubImages()->at(loader::ChipFamily::esp32);
    const double stubBytes = static_cast<double>(stub.text.size() + stub.data.size());
    return loader::RESET_STEP_WAIT + loader::RESET_RELEASE_WAIT + loader::SYNC_TIMEOUT + loader::SYNC_RETRY_WAIT +
           loader::BAUD_CHANGE_SETTLE + loader::HARD_RESET_PULSE + stubBytes * 10 / baud;
}

uint64_t totalBytes(const std::vector<Region>& regions) {
    uint64_t total = 0;
    for (const Region& region : regions) total += region.bytes.size();
    return total;
}

// ---- The data ------------------------------------------------------------

Bytes ownCode() { return readFile("/proc/self/exe"); }

// `size` bytes of this program's code from `from` on (wrapping around).
Bytes codeSlice(const Bytes& code, size_t from, size_t size) {
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        const size_t at = (from + out.size()) % code.size();
        const size_t take = std::min(size - out.size(), code.size() - at);
        out.insert(out.end(), code.begin() + static_cast<std::ptrdiff_t>(at),
                   code.begin() + static_cast<std::ptrdiff_t>(at + take));
    }
    return out;
}

Bytes randomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
    return out;
}

std::vector<Region> realisticRelease() {
    const Bytes code = ownCode();
    std::vector<Region> regions;
    // The bootloader starts like an image (magic 0xE9) so that its header is patched as the updater's is.
    Bytes boot = codeSlice(code, 0x1000, 27 * 1024);
    boot[0] = 0xE9;
    regions.push_back({0x1000, "bootloader.bin", boot});
    regions.push_back({0x8000, "partition-table.bin", readFile(fs::path(TOVIK_SOURCE_DIR) / "samples" / "partitions.bin")});
    regions.push_back({0xE000, "ota_data_initial.bin", Bytes(8 * 1024, 0xFF)});
    regions.push_back({0x10000, "app.bin", codeSlice(code, 0x20000, 1536 * 1024)});
    // A SPIFFS image: some pages of text-like files, the rest erased.
    Bytes spiffs(1024 * 1024, 0xFF);
    std::minstd_rand random(7);
    const std::string words = "servo firmware config calibration angle speed torque id version ";
    for (size_t page = 0; page < 96; ++page) {
        for (size_t i = 0; i < 256; ++i) spiffs[page * 256 + i] = static_cast<uint8_t>(words[random() % words.size()]);
    }
    regions.push_back({0x290000, "spiffs.bin", spiffs});
    return regions;
}

// A sample release revision folder laid out as the flash stage writes it
// (samples/release/partitions.csv).
std::vector<Region> sampleRelease(const fs::path& folder) {
    std::vector<Region> regions;
    const std::pair<uint32_t, const char*> files[] = {{0x1000, "bootloader.bin"},
                                                       {0x8000, "partition-table.bin"},
                                                       {0xE000, "ota_data_initial.bin"},
                                                       {0x10000, "ZEM2FirmwareIDF.bin"},
                                                       {0x2F0000, "spiffs.bin"}};
    for (const auto& [address, name] : files) regions.push_back({address, name, readFile(folder / name)});
    return regions;
}

// A flash holding `regions` over `fill`, as a backing file for the chip.
void writeFlashFile(const fs::path& path, const std::vector<Region>& regions, const Bytes& fill) {
    Bytes flash = fill;
    flash.resize(kFlashSize, 0xFF);
    for (const Region& region : regions)
        std::copy(region.bytes.begin(), region.bytes.end(), flash.begin() + region.address);
    writeFile(path, flash);
}

// ---- The chip and the runs -----------------------------------------------

sim::Scenario pacedScenario(const std::string& backingFile = {}) {
    sim::Scenario scenario;
    scenario.chip = sim::ChipKind::Esp32;
    scenario.pacing.link = true;
    scenario.pacing.flash = true;
    scenario.flash.size = kFlashSize;
    scenario.flash.backingFile = backingFile;
    for (const auto& [family, image] : *loader::builtInStubImages()) {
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
    return scenario;
}

// The chip and its line, with a stub-running loader at `baud`.
struct PacedStubLink {
    PacedStubLink(uint32_t baud, bool overlap) {
        sim::Scenario scenario = pacedScenario();
        scenario.stubOverlap = overlap;
        chip = std::make_shared<sim::Chip>(scenario);
        server = std::make_unique<sim::LineServer>(chip);
        loader::ConnectionRequest request;
        request.port = server->url();
        request.chip = "esp32";
        const loader::LinkContext link(sink);
        rom = loader::connect_to_chip(link, request);
        stub = rom->run_stub();
        stub->change_baud(baud);
        sink.clear();
    }
    ~PacedStubLink() { stub->port()->close(); }

    support::CapturingSink sink;
    std::shared_ptr<sim::Chip> chip;
    std::unique_ptr<sim::LineServer> server;
    std::unique_ptr<loader::ESPLoader> rom;
    std::unique_ptr<loader::ESPLoader> stub;
};

struct Files {
    fs::path dir;
    std::vector<std::string> pairs;  // address, path, ...
    Files(const std::string& tag, const std::vector<Region>& regions)
        : dir(fs::temp_directory_path() / fmt::format("release_bench_{}_{}", tag, ::getpid())) {
        fs::create_directories(dir);
        for (const Region& region : regions) {
            writeFile(dir / region.name, region.bytes);
            pairs.push_back(fmt::format("{:#x}", region.address));
            pairs.push_back((dir / region.name).string());
        }
    }
    ~Files() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

void report(benchmark::State& state, double wall, double cpu, double bound, uint64_t bytes) {
    state.counters["wall_s"] = wall;
    state.counters["bound_s"] = bound;
    state.counters["ratio"] = wall / bound;
    state.counters["cpu_ms_per_MB"] = cpu * 1000 / (static_cast<double>(bytes) / 1e6);
}

bool romlinkSkipsUnchanged() {
    support::CapturingSink sink;
    support::ToolContext context(sink);
    try {
        flasher::main({"write_flash", "--help"}, context);
    } catch (...) {
    }
    return sink.all().find("--skip-unchanged") != std::string::npos;
}

// ---- The write phase -------------------------------------------------------

struct WriteCase {
    const char* name;
    uint32_t baud;
    bool overlap;
    std::vector<Region> (*regions)();
};

std::vector<Region> incompressible1MB() { return {{0x100000, "random.bin", randomBytes(1024 * 1024, 1)}}; }
std::vector<Region> incompressible4MB() { return {{0, "random.bin", randomBytes(kFlashSize, 2)}}; }

const WriteCase kWriteCases[] = {
    {"incompressible_1MB_921600", 921600, true, incompressible1MB},
    {"incompressible_4MB_921600", 921600, true, incompressible4MB},
    {"incompressible_1MB_2000000", 2000000, true, incompressible1MB},
    {"release_921600", 921600, true, realisticRelease},
    {"release_921600_answer_after_programming", 921600, false, realisticRelease},
};

void BM_WritePhase(benchmark::State& state) {
    const WriteCase& c = kWriteCases[state.range(0)];
    state.SetLabel(c.name);
    const std::vector<Region> regions = c.regions();
    const Files files(c.name, regions);
    std::vector<std::string> argv = {"--after", "no_reset", "--chip", "esp32", "write_flash", "--flash_mode", "dio",
                                     "--flash_size", "detect", "--flash_freq", "40m"};
    argv.insert(argv.end(), files.pairs.begin(), files.pairs.end());
    const double bound = boundOf(regions, c.baud, true).total();
    for (auto _ : state) {
        state.PauseTiming();
        PacedStubLink link(c.baud, c.overlap);
        support::ToolContext context(link.sink);
        state.ResumeTiming();
        const double wallStart = wallSeconds();
        const double cpuStart = threadCpuSeconds();
        flasher::main(argv, context, link.stub.get());
        const double cpu = threadCpuSeconds() - cpuStart;
        const double wall = wallSeconds() - wallStart;
        state.PauseTiming();
        report(state, wall, cpu, bound, totalBytes(regions));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WritePhase)
    ->DenseRange(0, std::size(kWriteCases) - 1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// ---- Whole romlink processes ---------------------------------------------

struct ProcessCase {
    const char* name;
    std::vector<Region> (*regions)();
    std::vector<Region> (*before)();  // what the flash holds at the start (over random bytes)
};

std::vector<Region> nothing() { return {}; }
std::vector<Region> demoRelease() { return sampleRelease(fs::path(TOVIK_SAMPLE_RELEASE_DIR) / "rev1"); }
std::vector<Region> demoOtherRevision() { return sampleRelease(fs::path(TOVIK_SAMPLE_RELEASE_DIR) / "rev2"); }
std::vector<Region> largeRelease() { return sampleRelease(fs::path(TOVIK_SAMPLE_RELEASE_LARGE_DIR) / "rev1"); }

const ProcessCase kProcessCases[] = {
    {"release_over_other_data", realisticRelease, nothing},
    {"demo_release_over_its_other_revision", demoRelease, demoOtherRevision},
    {"large_release_written_again", largeRelease, largeRelease},
};

void BM_WholeProcess(benchmark::State& state) {
    const ProcessCase& c = kProcessCases[state.range(0)];
    state.SetLabel(c.name);
    constexpr uint32_t kBaud = 921600;
    const std::vector<Region> regions = c.regions();
    const Files files(c.name, regions);
    const fs::path flashFile = files.dir / "flash.bin";
    const bool skip = romlinkSkipsUnchanged();
    // As the updater's flash stage runs romlink.
    std::vector<std::string> argv = {"--baud", std::to_string(kBaud), "--before", "default_reset", "--after",
                                     "hard_reset", "--chip", "esp32", "write_flash", "--flash_mode", "dio",
                                     "--flash_size", "detect", "--flash_freq", "40m"};
    if (skip) argv.push_back("--skip-unchanged");
    argv.insert(argv.end(), files.pairs.begin(), files.pairs.end());
    for (auto _ : state) {
        state.PauseTiming();
        writeFlashFile(flashFile, c.before(), randomBytes(kFlashSize, 3));
        auto chip = std::make_shared<sim::Chip>(pacedScenario(flashFile.string()));
        sim::LineServer server(chip);
        std::vector<std::string> run = {"--port", server.url()};
        run.insert(run.end(), argv.begin(), argv.end());
        support::CapturingSink sink;
        support::ToolContext context(sink);
        state.ResumeTiming();
        const double wallStart = wallSeconds();
        const double cpuStart = threadCpuSeconds();
        flasher::main(run, context);
        const double cpu = threadCpuSeconds() - cpuStart;
        const double wall = wallSeconds() - wallStart;
        state.PauseTiming();
        // The bound: only the MD5 of a region the flash holds already (as
        // romlink found by the chip's digest of it).
        std::vector<bool> unchanged;
        for (const Region& region : regions) {
            const std::string held = fmt::format("Flash at 0x{:08x} already holds", region.address);
            unchanged.push_back(sink.out().find(held) != std::string::npos);
        }
        const double bound = sessionSeconds(kBaud) + boundOf(regions, kBaud, true, unchanged).total();
        report(state, wall, cpu, bound, totalBytes(regions));
        state.counters["skip_unchanged"] = skip ? 1 : 0;
        state.counters["unchanged_regions"] = static_cast<double>(std::count(unchanged.begin(), unchanged.end(), true));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WholeProcess)
    ->DenseRange(0, std::size(kProcessCases) - 1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// ---- Reading -----------------------------------------------------------------

void BM_Read4MB(benchmark::State& state) {
    constexpr uint32_t kBaud = 921600;
    for (auto _ : state) {
        state.PauseTiming();
        PacedStubLink link(kBaud, true);
        state.ResumeTiming();
        const double wallStart = wallSeconds();
        benchmark::DoNotOptimize(link.stub->read_flash(0, kFlashSize));
        const double wall = wallSeconds() - wallStart;
        state.PauseTiming();
        // The data flows one way, two SLIP ends a 4 KB packet; the
        // acknowledgements travel the other way at the same time.
        const double bound = static_cast<double>(kFlashSize + kFlashSize / 0x1000 * 2) * 10 / kBaud;
        state.counters["wall_s"] = wall;
        state.counters["bound_s"] = bound;
        state.counters["ratio"] = wall / bound;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Read4MB)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
