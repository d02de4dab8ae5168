// The compression level of compressed flash writes, chosen by what it costs
// a write: the compression time plus the compressed bytes at the line rate
// (10 bit times a byte) at 921600 and at 2000000 baud. Samples: the large
// sample release's application and its file system image, 1.5 MB of this
// program's own machine code, and 1 MB of erased flash (0xFF). For each
// level of libdeflate (what romlink uses, flasher/image/compress.cpp) and
// zlib's best level: the bytes left for the wire, the compression time and
// the two totals. The last benchmark is what romlink does per file: compress
// at its level and follow the stream block by block.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "flasher/image/compress.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes ownCode() {
    const Bytes all = readFile("/proc/self/exe");
    Bytes out;
    while (out.size() < 1536 * 1024) out.insert(out.end(), all.begin(), all.end());
    out.resize(1536 * 1024);
    return out;
}

struct Sample {
    const char* name;
    Bytes bytes;
};

const std::vector<Sample>& samples() {
    static const std::vector<Sample> all = [] {
        const std::filesystem::path large = std::filesystem::path(TOVIK_SAMPLE_RELEASE_LARGE_DIR) / "rev1";
        return std::vector<Sample>{{"sample_application", readFile(large / "ZEM2FirmwareIDF.bin")},
                                   {"sample_file_system", readFile(large / "spiffs.bin")},
                                   {"own_code", ownCode()},
                                   {"erased", Bytes(1024 * 1024, 0xFF)}};
    }();
    return all;
}

void report(benchmark::State& state, const Sample& sample, size_t compressed, double seconds) {
    state.SetLabel(sample.name);
    state.counters["bytes"] = static_cast<double>(compressed);
    state.counters["compress_ms"] = seconds * 1000;
    state.counters["total_921600_s"] = seconds + static_cast<double>(compressed) * 10 / 921600;
    state.counters["total_2000000_s"] = seconds + static_cast<double>(compressed) * 10 / 2000000;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.bytes.size()));
}

// Arguments: the sample, the level. Each iteration times itself (the
// compressor's set-up included, as romlink pays it per file).
void BM_LibdeflateLevel(benchmark::State& state) {
    const Sample& sample = samples().at(static_cast<size_t>(state.range(0)));
    size_t compressed = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(static_cast<int>(state.range(1)));
        Bytes out(libdeflate_zlib_compress_bound(compressor, sample.bytes.size()));
        compressed =
            libdeflate_zlib_compress(compressor, sample.bytes.data(), sample.bytes.size(), out.data(), out.size());
        libdeflate_free_compressor(compressor);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    report(state, sample, compressed, total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LibdeflateLevel)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 3, 5, 6, 7, 9, 12}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ZlibBest(benchmark::State& state) {
    const Sample& sample = samples().at(static_cast<size_t>(state.range(0)));
    size_t compressed = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        uLongf length = compressBound(static_cast<uLong>(sample.bytes.size()));
        Bytes out(length);
        compress2(out.data(), &length, sample.bytes.data(), static_cast<uLong>(sample.bytes.size()), 9);
        compressed = length;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    report(state, sample, compressed, total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ZlibBest)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);

// What romlink does per file: compress, and follow the stream block by block.
void BM_RomlinkCompressAndFollow(benchmark::State& state) {
    const Sample& sample = samples().at(static_cast<size_t>(state.range(0)));
    size_t compressed = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const flasher::Bytes stream = flasher::compressImage(sample.bytes);
        flasher::BlockInflater inflater;
        size_t expanded = 0;
        for (size_t at = 0; at < stream.size(); at += 0x4000) {
            expanded += inflater.feed(flasher::ByteView(stream).subspan(at, std::min<size_t>(0x4000, stream.size() - at)));
        }
        benchmark::DoNotOptimize(expanded);
        compressed = stream.size();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    report(state, sample, compressed, total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RomlinkCompressAndFollow)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
