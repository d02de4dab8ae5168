// Fuzz target: the flasher stub's streaming inflater against zlib. The first
// byte picks how the stream is cut into pieces; the rest is the stream. Any
// stream zlib decodes whole the stub must decode to the same bytes, and any
// stream the stub accepts zlib must accept too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <span>

#include "stub_inflate.h"
#include "../stub/zlib_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static constexpr size_t kPieces[] = {1, 2, 3, 7, 64, 1000, 0x4000, 1 << 30};
    size_t piece = kPieces[data[0] % std::size(kPieces)];
    std::span<const uint8_t> stream(data + 1, size - 1);
    stubtest::InflateRun run = stubtest::stubInflatePieces(stream, piece);
    if (run.largestPiece > 32768)
        std::abort();
    auto reference = stubtest::zlibInflate(stream);
    if (reference && (run.result != STUB_INFLATE_DONE || run.output != *reference))
        std::abort();
    if (run.result == STUB_INFLATE_DONE && !reference)
        std::abort();
    return 0;
}
