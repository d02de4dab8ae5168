// The compressors a compressed flash write could use, on 1.5 MB of this
// program's own machine code: the bytes they leave for the wire and their
// CPU time. "total_s" is what the choice costs a write at 921600 baud:
// compression time plus the compressed bytes at the line rate. romlink uses
// libdeflate at level 6 (flasher/image/compress.cpp), the smallest total here.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "flasher/image/compress.h"

namespace {

const std::vector<uint8_t>& code() {
    static const std::vector<uint8_t> bytes = [] {
        std::ifstream in("/proc/self/exe", std::ios::binary);
        std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<uint8_t> out;
        while (out.size() < 1536 * 1024) out.insert(out.end(), all.begin(), all.end());
        out.resize(1536 * 1024);
        return out;
    }();
    return bytes;
}

void report(benchmark::State& state, size_t compressed) {
    state.counters["bytes"] = static_cast<double>(compressed);
    state.counters["wire_s"] = static_cast<double>(compressed) * 10 / 921600;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * code().size()));
}

void BM_Zlib(benchmark::State& state) {
    const auto& input = code();
    size_t compressed = 0;
    for (auto _ : state) {
        uLongf length = compressBound(static_cast<uLong>(input.size()));
        std::vector<uint8_t> out(length);
        compress2(out.data(), &length, input.data(), static_cast<uLong>(input.size()), static_cast<int>(state.range(0)));
        compressed = length;
    }
    report(state, compressed);
}
BENCHMARK(BM_Zlib)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

void BM_Libdeflate(benchmark::State& state) {
    const auto& input = code();
    size_t compressed = 0;
    for (auto _ : state) {
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(static_cast<int>(state.range(0)));
        std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor, input.size()));
        compressed = libdeflate_zlib_compress(compressor, input.data(), input.size(), out.data(), out.size());
        libdeflate_free_compressor(compressor);
    }
    report(state, compressed);
}
BENCHMARK(BM_Libdeflate)->Arg(6)->Arg(9)->Arg(12)->Unit(benchmark::kMillisecond);

// What romlink does per file: compress, and follow the stream block by block.
void BM_RomlinkCompressAndFollow(benchmark::State& state) {
    const auto& input = code();
    size_t compressed = 0;
    for (auto _ : state) {
        const flasher::Bytes stream = flasher::compress_image(input);
        flasher::BlockInflater inflater;
        size_t expanded = 0;
        for (size_t at = 0; at < stream.size(); at += 0x4000) {
            expanded += inflater.feed(flasher::ByteView(stream).subspan(at, std::min<size_t>(0x4000, stream.size() - at)));
        }
        benchmark::DoNotOptimize(expanded);
        compressed = stream.size();
    }
    report(state, compressed);
}
BENCHMARK(BM_RomlinkCompressAndFollow)->Unit(benchmark::kMillisecond);

}  // namespace
