// The stub's streaming inflater against zlib: every level and strategy,
// stored, fixed and dynamic blocks, every match distance and length, streams
// cut at every byte and into write blocks, and streams that must be refused.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "stub_inflate.h"
#include "zlib_streams.h"

namespace stubtest {
namespace {

// Feeds the stub's inflater streams made by zlib and streams written bit by bit, and compares its
// result code and output with zlib's. For good streams zlibInflate() first confirms that the
// stream itself is sound, so a later mismatch points at the stub. The same stream is often fed
// both whole and in pieces, which exercises the state kept between feeds. Bad streams sit in a
// table with the exact result each must give, and the closing tests call stub_inflate_feed
// directly or flip random bits.
struct ZlibCase {
    std::string name;
    size_t size;
    int level;
    int strategy;
    int windowBits;
};

class InflateMatchesZlib : public testing::TestWithParam<ZlibCase> {};

TEST_P(InflateMatchesZlib, WholeAndInWriteBlocks) {
    const auto& c = GetParam();
    // The seed follows from size and level, so each run repeats the same data while the levels
    // differ: level 3 at 200000 bytes uses 200003.
    Bytes data = sampleData(c.size, uint32_t(c.size + c.level));
    Bytes stream = zlibCompress(data, c.level, c.strategy, c.windowBits);
    ASSERT_EQ(zlibInflate(stream), data);

    InflateRun whole = stubInflate(stream);
    EXPECT_EQ(whole.result, STUB_INFLATE_DONE);
    EXPECT_EQ(whole.output, data);
    // Output must be handed on in pieces no larger than the 32 KB window.
    EXPECT_LE(whole.largestPiece, 32768u);

    InflateRun blocks = stubInflatePieces(stream, 0x4000);
    EXPECT_EQ(blocks.result, STUB_INFLATE_DONE);
    EXPECT_EQ(blocks.output, data);
}

std::vector<ZlibCase> zlibCases() {
    std::vector<ZlibCase> cases;
    // Level 0 stores without compressing, so this loop covers stored blocks as well as compressed
    // ones.
    for (int level = 0; level <= 9; level++)
        cases.push_back({"level" + std::to_string(level), 200000, level, Z_DEFAULT_STRATEGY, 15});
    // Empty input still makes a full stream with header, block and check value, but no output.
    for (int level : {0, 6, 9})
        cases.push_back({"empty_level" + std::to_string(level), 0, level, Z_DEFAULT_STRATEGY, 15});
    // Z_FIXED keeps zlib from using dynamic codes, Z_HUFFMAN_ONLY from using matches, and Z_RLE
    // limits matches to distance 1.
    cases.push_back({"fixed_only", 150000, 9, Z_FIXED, 15});
    cases.push_back({"huffman_only", 100000, 9, Z_HUFFMAN_ONLY, 15});
    cases.push_back({"run_length", 100000, 9, Z_RLE, 15});
    // 9 window bits make the header declare a 512-byte window instead of 32 KB.
    cases.push_back({"small_window", 100000, 9, Z_DEFAULT_STRATEGY, 9});
    cases.push_back({"release_image", 1500000, 9, Z_DEFAULT_STRATEGY, 15});
    return cases;
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, InflateMatchesZlib, testing::ValuesIn(zlibCases()),
                         [](const auto& p) { return p.param.name; });

TEST(Inflate, IncompressibleDataAsStoredBlocks) {
    Bytes data = randomBytes(200000, 7);  // several 64 KB stored blocks
    Bytes stream = zlibCompress(data, 0);
    // A stored block holds at most 65535 bytes, so pieces of 1000 cut through the large blocks
    // many times.
    InflateRun run = stubInflatePieces(stream, 1000);
    EXPECT_EQ(run.result, STUB_INFLATE_DONE);
    EXPECT_EQ(run.output, data);
}

TEST(Inflate, EveryDistanceUpToTheWholeWindow) {
    // zlib's encoder never reaches back the full 32 KB, so the stream is
    // written by hand: a window of random literals, then a match at every
    // distance from 1 to 32768.
    StreamWriter w;
    // Type 1 is the fixed Huffman code, which needs no code tables in the stream.
    w.blockHeader(true, 1);
    for (uint8_t b : randomBytes(32768, 3))
        w.literal(b);
    // The literals fill the window first, so each distance is valid. Lengths cycle from 3 to 16 (d
    // = 13 gives 16, d = 14 gives 3), and the short distances make matches overlap their own
    // output.
    for (uint32_t d = 1; d <= 32768; d++)
        w.match(3 + d % 14, d);
    w.endOfBlock();
    Bytes stream = w.finish();
    ASSERT_EQ(zlibInflate(stream), w.expected());

    InflateRun run = stubInflatePieces(stream, 0x4000);
    EXPECT_EQ(run.result, STUB_INFLATE_DONE);
    EXPECT_EQ(run.output, w.expected());
}

TEST(Inflate, EveryMatchLengthAndLongRuns) {
    StreamWriter w;
    w.blockHeader(true, 1);
    for (uint8_t b : randomBytes(300, 4))
        w.literal(b);
    // The distance is one more than the length here, from 4 up to 259, so the 300 literals suffice
    // and no match overlaps itself. The loop below covers overlap with distance 1.
    for (uint32_t len = 3; len <= 258; len++)
        w.match(len, 1 + len % 290);
    for (int i = 0; i < 2000; i++)
        w.match(258, 1);  // half a megabyte of one byte, through the window many times
    w.endOfBlock();
    Bytes stream = w.finish();
    ASSERT_EQ(zlibInflate(stream), w.expected());

    InflateRun run = stubInflate(stream);
    EXPECT_EQ(run.result, STUB_INFLATE_DONE);
    EXPECT_EQ(run.output, w.expected());
    EXPECT_LE(run.largestPiece, 32768u);
}

TEST(Inflate, CutAtEveryByte) {
    Bytes data = sampleData(3000, 11);
    Bytes stream = zlibCompress(data, 9);
    ASSERT_GT(stream.size(), 100u);
    // Both ends are included: a cut at 0 or at the full size leaves one part empty. The cuts
    // between them fall inside the header, the codes and the check value.
    for (size_t cut = 0; cut <= stream.size(); cut++) {
        size_t cuts[] = {cut};
        InflateRun run = stubInflate(stream, cuts);
        ASSERT_EQ(run.result, STUB_INFLATE_DONE) << "cut at " << cut;
        ASSERT_EQ(run.output, data) << "cut at " << cut;
    }
    InflateRun bytewise = stubInflatePieces(stream, 1);
    EXPECT_EQ(bytewise.result, STUB_INFLATE_DONE);
    EXPECT_EQ(bytewise.output, data);
}

TEST(Inflate, TruncatedStreamWantsMore) {
    Bytes data = sampleData(50000, 12);
    Bytes stream = zlibCompress(data, 9);
    // The first three lengths stop within or right after the two-byte header. The last lacks one
    // byte of the check value, so the stream must not count as done even if all its data is out.
    for (size_t keep : {size_t(0), size_t(1), size_t(2), stream.size() / 2, stream.size() - 1}) {
        InflateRun run = stubInflate(std::span(stream).first(keep));
        EXPECT_EQ(run.result, STUB_INFLATE_MORE) << keep;
    }
}

// Hand-made streams that zlib refuses; the stub must refuse them too.
struct BadStream {
    std::string name;
    Bytes stream;
    int result;
};

Bytes withHeader(std::initializer_list<uint8_t> body) {
    // A valid header (0x7801 = 31 * 991, method 8, 32 KB window), so a refusal must come from the
    // body.
    Bytes b{0x78, 0x01};
    b.insert(b.end(), body);
    return b;
}

std::vector<BadStream> badStreams() {
    std::vector<BadStream> cases;
    // 0x7800 leaves a remainder of 30 when divided by 31, where a zlib header must leave none.
    cases.push_back({"header_check", {0x78, 0x00, 0x03, 0x00}, STUB_INFLATE_BAD_DATA});
    // 0x7918 = 31 * 1000 passes the header check, so the method nibble 9 instead of 8 is what gets
    // refused.
    cases.push_back({"not_deflate", {0x79, 0x18, 0x03, 0x00}, STUB_INFLATE_BAD_DATA});
    // The window nibble 8 means 2^(8 + 8) = 64 KB, twice the limit; the header check itself
    // passes.
    cases.push_back({"window_too_large", {0x88, 0x98, 0x03, 0x00}, STUB_INFLATE_BAD_DATA});
    // Bit 0x20 of the second byte announces a preset dictionary, whose four-byte id follows.
    cases.push_back({"preset_dictionary", {0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00}, STUB_INFLATE_BAD_DATA});
    // The low three bits of 0x07 are the final flag and block type 3, which is reserved.
    cases.push_back({"block_type_3", withHeader({0x07, 0, 0, 0, 0}), STUB_INFLATE_BAD_DATA});
    // The length 5 must be followed by its complement 0xFFFA, not by 0.
    cases.push_back({"stored_length_check", withHeader({0x01, 0x05, 0x00, 0x00, 0x00}), STUB_INFLATE_BAD_DATA});
    {
        StreamWriter w;  // a match before any output
        w.blockHeader(true, 1);
        w.match(3, 1);
        cases.push_back({"distance_before_start", w.finish(), STUB_INFLATE_BAD_DATA});
    }
    {
        StreamWriter w;
        w.blockHeader(true, 1);
        w.literal('a');
        // One byte has been output, so distance 2 reaches one byte too far.
        w.match(3, 2);
        cases.push_back({"distance_too_far", w.finish(), STUB_INFLATE_BAD_DATA});
    }
    {
        StreamWriter w;
        w.blockHeader(true, 1);
        w.literal('a');
        // The fixed code can express symbol 286, but length symbols end at 285.
        w.symbol(286);
        cases.push_back({"length_symbol_286", w.finish(), STUB_INFLATE_BAD_DATA});
    }
    {
        StreamWriter w;
        w.blockHeader(true, 1);
        w.literal('a');
        // Symbol 257 is length 3 with no extra bits, so the distance symbol comes next; valid ones
        // end at 29.
        w.symbol(257);
        w.distanceSymbol(30);
        cases.push_back({"distance_symbol_30", w.finish(), STUB_INFLATE_BAD_DATA});
    }
    {
        StreamWriter w;  // code length code with every length 1: over-subscribed
        w.blockHeader(true, 2);
        // The three counts are stored less 257, 1 and 4, so this declares 257 literal codes, one
        // distance code and all 19 code lengths.
        w.bits(0, 5);
        w.bits(0, 5);
        w.bits(15, 4);
        for (int i = 0; i < 19; i++)
            w.bits(1, 3);
        cases.push_back({"oversubscribed_code", w.finish(), STUB_INFLATE_BAD_DATA});
    }
    {
        StreamWriter w;  // code length code of one symbol: incomplete
        w.blockHeader(true, 2);
        w.bits(0, 5);
        w.bits(0, 5);
        // Only four code lengths follow, for symbols 16, 17, 18 and 0 in that order. The last
        // alone gets one bit, leaving half the code space unused.
        w.bits(0, 4);
        w.bits(0, 3);
        w.bits(0, 3);
        w.bits(0, 3);
        w.bits(1, 3);
        cases.push_back({"incomplete_code", w.finish(), STUB_INFLATE_BAD_DATA});
    }
    {
        // Code lengths 0 and 8 with one bit each; every length then 0, so no
        // end-of-block code.
        StreamWriter w;
        w.blockHeader(true, 2);
        w.bits(0, 5);
        w.bits(0, 5);
        w.bits(1, 4);
        for (int i = 0; i < 3; i++)
            w.bits(0, 3);
        w.bits(1, 3);
        w.bits(1, 3);
        // 257 literal and one distance length make 258, each sent as the one-bit code for length
        // 0.
        for (int i = 0; i < 258; i++)
            w.bits(0, 1);
        cases.push_back({"no_end_of_block", w.finish(), STUB_INFLATE_BAD_DATA});
    }
    {
        // Code lengths 16 and 0 with one bit each; the first is "repeat the
        // previous length" with nothing before it.
        StreamWriter w;
        w.blockHeader(true, 2);
        w.bits(0, 5);
        w.bits(0, 5);
        w.bits(0, 4);
        w.bits(1, 3);
        w.bits(0, 3);
        w.bits(0, 3);
        w.bits(1, 3);
        // In canonical order symbol 0 gets code 0 and symbol 16 gets code 1, so this bit selects
        // the repeat and the next two ask for three copies.
        w.bits(1, 1);
        w.bits(0, 2);
        cases.push_back({"repeat_without_previous", w.finish(), STUB_INFLATE_BAD_DATA});
    }
    {
        Bytes s = zlibCompress(sampleData(5000, 1), 9);
        // The last byte belongs to the Adler-32 value, so all the data decodes and only the final
        // comparison fails.
        s.back() ^= 1;
        cases.push_back({"check_value", s, STUB_INFLATE_BAD_DATA});
    }
    {
        Bytes s = zlibCompress(sampleData(5000, 2), 9);
        // The stream is complete before the extra byte, hence a result of its own rather than bad
        // data.
        s.push_back(0);
        cases.push_back({"trailing_byte", s, STUB_INFLATE_TRAILING});
    }
    return cases;
}

class InflateRefuses : public testing::TestWithParam<BadStream> {};

TEST_P(InflateRefuses, AsZlibDoes) {
    const auto& c = GetParam();
    EXPECT_FALSE(zlibInflate(c.stream).has_value());
    EXPECT_EQ(stubInflate(c.stream).result, c.result);
    // Fed byte by byte, the fault must still give the same code as in one piece.
    EXPECT_EQ(stubInflatePieces(c.stream, 1).result, c.result);
}

INSTANTIATE_TEST_SUITE_P(Streams, InflateRefuses, testing::ValuesIn(badStreams()),
                         [](const auto& p) { return p.param.name; });

TEST(Inflate, StaysFailedAfterAnError) {
    Bytes bad{0x78, 0x00};
    auto state = std::make_unique<stub_inflate>();
    stub_inflate_init(state.get());
    auto sink = [](void*, const uint8_t*, uint32_t) { return 0; };
    EXPECT_EQ(stub_inflate_feed(state.get(), bad.data(), 2, sink, nullptr), STUB_INFLATE_BAD_DATA);
    Bytes good = zlibCompress(sampleData(100, 1), 9);
    // The state is not initialised again in between, so even a sound stream must get the earlier
    // error.
    EXPECT_EQ(stub_inflate_feed(state.get(), good.data(), uint32_t(good.size()), sink, nullptr), STUB_INFLATE_BAD_DATA);
}

TEST(Inflate, SinkRefusalStopsTheStream) {
    Bytes data = sampleData(100000, 5);
    Bytes stream = zlibCompress(data, 9);
    auto state = std::make_unique<stub_inflate>();
    stub_inflate_init(state.get());
    size_t taken = 0;
    auto sink = [](void* ctx, const uint8_t*, uint32_t len) {
        auto* total = static_cast<size_t*>(ctx);
        // A piece is taken whole or refused. A first piece of up to 32768 bytes fits under 40000,
        // while the full 100000 cannot, so the refusal comes in mid-stream.
        if (*total + len > 40000)
            return 1;
        *total += len;
        return 0;
    };
    EXPECT_EQ(stub_inflate_feed(state.get(), stream.data(), uint32_t(stream.size()), sink, &taken),
              STUB_INFLATE_STOPPED);
    EXPECT_LE(taken, 40000u);
}

// Flipped bits anywhere in a dynamic-block stream: the stub either refuses the
// stream or, like zlib, decodes it to the same bytes; it never reads or writes
// outside its buffers (the sanitizer build checks that).
TEST(Inflate, CorruptedStreamsAgreeWithZlib) {
    Bytes data = sampleData(20000, 9);
    Bytes stream = zlibCompress(data, 9);
    // The fixed seed repeats the same flips on each run, so a trial number in a failure message
    // can be reproduced.
    std::mt19937 rng(42);
    for (int trial = 0; trial < 300; trial++) {
        Bytes bad = stream;
        // One to three flips, which may hit the same bit twice and cancel out. The damaged stream
        // can thus still be valid, so zlib decides what to expect.
        for (int flips = 1 + int(rng() % 3); flips > 0; flips--)
            bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
        InflateRun run = stubInflatePieces(bad, 1 + rng() % 5000);
        auto reference = zlibInflate(bad);
        if (reference) {
            EXPECT_EQ(run.result, STUB_INFLATE_DONE) << trial;
            EXPECT_EQ(run.output, *reference) << trial;
        } else {
            // Damage can also leave the stub waiting for more input, so only a finished stream is
            // ruled out.
            EXPECT_NE(run.result, STUB_INFLATE_DONE) << trial;
        }
    }
}

}  // namespace
}  // namespace stubtest
