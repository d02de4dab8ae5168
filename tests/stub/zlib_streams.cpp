// Compressed streams for the stub tests (see zlib_streams.h).
#include "zlib_streams.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <string_view>

#include "stub_inflate.h"

namespace stubtest {

// Makes and decodes zlib streams for tests, and runs the stub's inflater over them. Two functions
// wrap zlib itself, two generate repeatable data from a seed, and StreamWriter builds a stream bit
// by bit while keeping the output it should decode to. A writer's caller opens a block, adds
// symbols, ends the block and then calls finish(). The stubInflate functions feed a stream in
// pieces and gather the output through a sink callback.
Bytes zlibCompress(std::span<const uint8_t> data, int level, int strategy, int windowBits) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    Bytes out(deflateBound(&z, uLong(data.size())) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

std::optional<Bytes> zlibInflate(std::span<const uint8_t> stream) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw std::runtime_error("inflateInit failed");
    Bytes out;
    Bytes chunk(1 << 16);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = chunk.data();
        z.avail_out = uInt(chunk.size());
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
        // Input is used up and the output chunk is not full, so zlib holds nothing back: the
        // stream is cut short. With a full chunk the loop must go on, as more output may be
        // waiting.
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)
            break;  // wants more input
        if (rc == Z_BUF_ERROR)
            break;
    }
    // Bytes left over after the end of the stream also count as a failure.
    bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole)
        return std::nullopt;
    return out;
}

Bytes randomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out)
        b = uint8_t(rng());
    return out;
}

Bytes sampleData(size_t size, uint32_t seed) {
    static constexpr std::string_view kWords[] = {
        "servo", "update", "firmware", "esp_err_t ", "return ", "0x3f400000", "if (ret != ESP_OK) {\n",
        "    ", "uart_write_bytes", "static const char *TAG = \"tovik\";\n", "}\n", "for (int i = 0; ",
        "vTaskDelay(pdMS_TO_TICKS(10));\n", "\x00\x00\x00\x00", "\x01\x02\x03"};
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        // Draws 6, 7, 8 and 9 give random bytes, 0xFF fill, zero fill and a repeat. A 9 with 64
        // bytes or fewer written adds nothing, and the loop draws again.
        uint32_t kind = rng() % 10;
        if (kind < 6) {
            auto w = kWords[rng() % std::size(kWords)];
            out.insert(out.end(), w.begin(), w.end());
        } else if (kind == 6) {
            for (uint32_t i = 0, n = 16 + rng() % 200; i < n; i++)
                out.push_back(uint8_t(rng()));
        } else if (kind == 7) {
            out.insert(out.end(), 64 + rng() % 3000, uint8_t(0xFF));
        } else if (kind == 8) {
            out.insert(out.end(), 16 + rng() % 500, uint8_t(0));
        } else if (out.size() > 64) {
            // A repeat from anywhere in the last 32 KB, like code that calls
            // the same sequence again.
            size_t back = 1 + rng() % std::min<size_t>(out.size(), 32768);
            size_t len = 3 + rng() % 300;
            // Copying byte by byte lets the repeat run into its own output: with back 1 and len
            // 100 the last byte is repeated 100 times.
            for (size_t i = 0; i < len; i++)
                out.push_back(out[out.size() - back]);
        }
    }
    // The last piece may overshoot, so the result is cut back to the exact size.
    out.resize(size);
    return out;
}

StreamWriter::StreamWriter() {
    bytes_ = {0x78, 0x01};  // deflate, 32 KB window, check bits right
}

// Bits fill each byte from bit 0 upwards, and a byte is stored once it has eight. Fewer than eight
// stay in bitBuffer_ for the next call. For example, blockHeader(true, 1) on an empty buffer
// leaves the value 3 with three bits pending.
void StreamWriter::bits(uint32_t value, int count) {
    for (int i = 0; i < count; i++) {
        bitBuffer_ |= ((value >> i) & 1u) << bitCount_;
        if (++bitCount_ == 8) {
            bytes_.push_back(uint8_t(bitBuffer_));
            bitBuffer_ = 0;
            bitCount_ = 0;
        }
    }
}

void StreamWriter::huffman(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; i--)
        bits((code >> i) & 1u, 1);
}

// Type 1 is the fixed-Huffman block, the kind that symbol() and distanceSymbol() write codes for.
void StreamWriter::blockHeader(bool final, int type) {
    bits(final ? 1 : 0, 1);
    bits(uint32_t(type), 2);
}

// Maps a symbol to its fixed code, 7 to 9 bits long. Literal 65 becomes 0x71 in 8 bits, 200
// becomes 0x1C8 in 9, and end of block (256) is seven zero bits. Symbols 286 and 287 get a code
// too, though deflate gives them no length.
void StreamWriter::symbol(uint32_t s) {
    if (s < 144)
        huffman(0x30 + s, 8);
    else if (s < 256)
        huffman(0x190 + (s - 144), 9);
    else if (s < 280)
        huffman(s - 256, 7);
    else
        huffman(0xC0 + (s - 280), 8);
}

void StreamWriter::literal(uint8_t byte) {
    symbol(byte);
    output_.push_back(byte);
}

namespace {
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
}  // namespace

// Finds the largest table base not above each value and sends the remainder as extra bits. Length
// 20 gives symbol 269 with extra value 1 in 2 bits; distance 100 gives code 13 with extra value 3
// in 5 bits. The length must be at least 3 and the distance at least 1, or the searches run off
// the front of the tables.
void StreamWriter::match(uint32_t length, uint32_t distance) {
    int lc = 28;
    while (kLengthBase[lc] > length)
        lc--;
    if (length == 258)
        lc = 28;
    else if (lc == 28)
        lc = 27;
    int dc = 29;
    while (kDistBase[dc] > distance)
        dc--;
    symbol(257 + uint32_t(lc));
    bits(length - kLengthBase[lc], kLengthExtra[lc]);
    distanceSymbol(uint32_t(dc));
    bits(distance - kDistBase[dc], kDistExtra[dc]);
    for (uint32_t i = 0; i < length; i++)  // a distance before the start (for refused streams) gives zeros
        output_.push_back(distance <= output_.size() ? output_[output_.size() - distance] : 0);
}

Bytes StreamWriter::finish() {
    // Without the test, an already aligned stream would gain a whole zero byte ahead of the check
    // value.
    if (bitCount_)
        bits(0, 8 - bitCount_);
    uint32_t adler = uint32_t(adler32(adler32(0, nullptr, 0), output_.data(), uInt(output_.size())));
    // The zlib format stores the Adler-32 with its highest byte first.
    for (int i = 3; i >= 0; i--)
        bytes_.push_back(uint8_t(adler >> (8 * i)));
    return bytes_;
}

namespace {
struct Collector {
    Bytes* out;
    size_t* largest;
};

int collect(void* ctx, const uint8_t* data, uint32_t len) {
    auto* c = static_cast<Collector*>(ctx);
    c->out->insert(c->out->end(), data, data + len);
    *c->largest = std::max<size_t>(*c->largest, len);
    // Zero tells the inflater to go on; another value would stop it.
    return 0;
}
}  // namespace

InflateRun stubInflate(std::span<const uint8_t> stream, std::span<const size_t> cuts) {
    // make_unique zeroes the struct, which an init that looks at earlier state depends on.
    auto state = std::make_unique<stub_inflate>();
    stub_inflate_init(state.get());
    InflateRun run;
    Collector collector{&run.output, &run.largestPiece};
    size_t from = 0;
    auto feed = [&](size_t to) {
        run.result = stub_inflate_feed(state.get(), stream.data() + from, uint32_t(to - from), collect, &collector);
        from = to;
    };
    // Cuts must ascend and stay within the stream, since to - from is unsigned. Feeding goes on
    // after an error, and the result kept is that of the last feed.
    for (size_t cut : cuts)
        feed(cut);
    feed(stream.size());
    return run;
}

// The piece size must not be 0, or the loop never ends. Ten bytes in pieces of 4 are cut at 4 and
// 8, giving 4, 4 and 2; eight bytes are cut at 4 alone, so no empty piece follows.
InflateRun stubInflatePieces(std::span<const uint8_t> stream, size_t piece) {
    std::vector<size_t> cuts;
    for (size_t at = piece; at < stream.size(); at += piece)
        cuts.push_back(at);
    return stubInflate(stream, cuts);
}

}  // namespace stubtest
