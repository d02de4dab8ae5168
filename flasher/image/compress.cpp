// zlib compression of images and the block-by-block inflater.
#include "flasher/image/compress.h"

#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <string>

#include "flasher/image/errors.h"

namespace flasher {

namespace {

// libdeflate at level 6 gives fewer bytes than zlib at its best level and
// takes a sixth of its time; the levels above it save a few per cent of the
// bytes for three to six times the time, which a 921600 baud line does not
// earn back (see bench/flasher/compress_bench.cpp).
constexpr int kCompressionLevel = 6;

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

}  // namespace

Bytes compress_image(ByteView image) {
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
