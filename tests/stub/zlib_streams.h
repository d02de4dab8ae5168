// Compressed streams for the stub tests: zlib as the reference encoder and
// decoder, sample data that compresses like firmware does, a small writer of
// hand-made streams (fixed Huffman codes, any literal, length and distance),
// and the stub's inflater run over a stream cut into pieces.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace stubtest {

using Bytes = std::vector<uint8_t>;

// zlib's deflate with the given level, strategy (Z_DEFAULT_STRATEGY,
// Z_FIXED, ...) and window bits.
Bytes zlibCompress(std::span<const uint8_t> data, int level, int strategy = 0, int windowBits = 15);
// zlib's inflate of one whole stream: nullopt unless it ends exactly at the
// end of the input with a good check value.
std::optional<Bytes> zlibInflate(std::span<const uint8_t> stream);

// Deterministic data that mixes text, code-like repeats, random runs, zero
// and 0xFF fill.
Bytes sampleData(size_t size, uint32_t seed);
Bytes randomBytes(size_t size, uint32_t seed);

// Writes a zlib stream by hand, in fixed-Huffman blocks.
class StreamWriter {
public:
    StreamWriter();
    void bits(uint32_t value, int count);  // lowest bit first
    void huffman(uint32_t code, int length);  // a Huffman code, highest bit first
    void blockHeader(bool final, int type);
    void literal(uint8_t byte);
    void match(uint32_t length, uint32_t distance);
    void endOfBlock() { symbol(256); }
    void symbol(uint32_t litlen);  // raw fixed literal/length symbol, valid or not
    void distanceSymbol(uint32_t code) { huffman(code, 5); }
    // Byte-aligns and appends the Adler-32 of everything written through
    // literal() and match().
    Bytes finish();
    const Bytes& expected() const { return output_; }

private:
    Bytes bytes_;
    uint32_t bitBuffer_ = 0;
    int bitCount_ = 0;
    Bytes output_;
};

struct InflateRun {
    int result = 0;
    Bytes output;
    size_t largestPiece = 0;  // of the output handed to the sink
};
// The stub's inflater over `stream`, cut at the given offsets.
InflateRun stubInflate(std::span<const uint8_t> stream, std::span<const size_t> cuts = {});
// The same, cut into pieces of `piece` bytes.
InflateRun stubInflatePieces(std::span<const uint8_t> stream, size_t piece);

}  // namespace stubtest
