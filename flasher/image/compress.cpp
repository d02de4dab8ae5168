// zlib compression of images and the block-by-block inflater.
#include "flasher/image/compress.h"

#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <string>

#include "flasher/image/errors.h"

namespace flasher {

namespace {

// The level with the least compression time plus line time over the large
// sample release's application (1.5 MB) and file system (1 MB), 1.5 MB of
// machine code and 1 MB of erased flash (bench/flasher/compress_bench.cpp):
//
//   level          bytes: app / code      total at 921600 / 2000000 baud
//   libdeflate 1   940 KB / 541 KB        16.13 s / 7.44 s
//   libdeflate 6   1000 KB / 494 KB       16.27 s / 7.52 s
//   libdeflate 9   1000 KB / 491 KB       16.27 s / 7.53 s
//   libdeflate 12  900 KB / 478 KB        15.21 s / 7.13 s
//   zlib 9         990 KB / 498 KB        16.51 s / 7.78 s
//
// Level 12 leaves the fewest bytes but takes 80 ms of host time per MB of
// code (level 1: 2 ms), beyond the 30 ms per MB a write may spend; of the
// rest level 1 has the least total at both rates. Where the flash is slower
// than the line (code at 921600: 5.9 s on the line against 7.9 s to erase
// and program 1.5 MB) the extra bytes of level 1 cost nothing.
constexpr int kCompressionLevel = 1;

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

}  // namespace

Bytes compressImage(ByteView image) {
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(kCompressionLevel));
    if (!compressor) throw FatalError("Cannot start the compressor: out of memory");
    Bytes out(libdeflate_zlib_compress_bound(compressor.get(), image.size()));
    const size_t length =
        libdeflate_zlib_compress(compressor.get(), image.data(), image.size(), out.data(), out.size());
    if (length == 0) throw FatalError("Compressing the image failed");
    out.resize(length);
    return out;
}

struct BlockInflater::State {
    z_stream stream{};
    bool ended = false;
    std::array<uint8_t, 64 * 1024> scratch{};
};

BlockInflater::BlockInflater() : state_(std::make_unique<State>()) {
    if (inflateInit(&state_->stream) != Z_OK) throw FatalError("zlib cannot start a decompressor");
}

BlockInflater::~BlockInflater() { inflateEnd(&state_->stream); }

size_t BlockInflater::feed(ByteView slice) {
    z_stream& z = state_->stream;
    z.next_in = const_cast<Bytef*>(slice.data());
    z.avail_in = static_cast<uInt>(slice.size());
    size_t produced = 0;
    // Until the slice is used up and the decompressor holds nothing back.
    bool outputFull = true;
    while (!state_->ended && (z.avail_in > 0 || outputFull)) {
        z.next_out = state_->scratch.data();
        z.avail_out = static_cast<uInt>(state_->scratch.size());
        const int status = inflate(&z, Z_NO_FLUSH);
        produced += state_->scratch.size() - z.avail_out;
        outputFull = z.avail_out == 0;
        if (status == Z_STREAM_END) {
            state_->ended = true;
        } else if (status == Z_BUF_ERROR) {
            break;  // no progress possible: the slice is used up
        } else if (status != Z_OK) {
            throw FatalError("The compressed image is not a valid zlib stream");
        }
    }
    return produced;
}

}  // namespace flasher
