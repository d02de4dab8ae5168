// Flash writes through the stub core: plain, encrypted and compressed, the
// erase ahead of the data, the overlap of answering and programming,
// and every way a write can go wrong.
#include <gtest/gtest.h>

#include <algorithm>

#include "host_stub.h"
#include "zlib_streams.h"

namespace stubtest {
namespace {

constexpr uint32_t kBlock = 0x4000;

// Rounds up: 40000 bytes make 3 blocks, 0 bytes make 0.
uint32_t blocksOf(size_t bytes) {
    return uint32_t((bytes + kBlock - 1) / kBlock);
}

// A flash already holding a pattern, so that every byte the stub touches by
// mistake shows.
void fillPattern(HostStub& stub) {
    auto& f = stub.flash();
    // The i >> 12 term sets the sectors apart: i * 7 repeats every 256 bytes, so without it all 4
    // KB sectors would be alike, and content moved from one to another could go unseen.
    for (size_t i = 0; i < f.size(); i++)
        f[i] = uint8_t(i * 7 + (i >> 12));
}

// A write as the host sends it to a stub: blocks padded with 0xFF.
void writePlain(HostStub& stub, uint32_t offset, const Bytes& data, uint8_t op = ESP_FLASH_DATA) {
    // The begin gives the true size, not the padded one, which lets the stub tell data from
    // padding in the last block. An ASSERT failing in this helper leaves the helper, not the test
    // that called it.
    ASSERT_EQ(stub.request(ESP_FLASH_BEGIN, {uint32_t(data.size()), blocksOf(data.size()), kBlock, offset}).status, 0);
    for (uint32_t seq = 0; seq * kBlock < data.size(); seq++) {
        Bytes block(data.begin() + seq * kBlock, data.begin() + std::min<size_t>(data.size(), (seq + 1) * kBlock));
        block.resize(kBlock, 0xFF);
        auto r = stub.block(op, block, seq);
        ASSERT_EQ(r.status, 0) << "block " << seq << " error " << int(r.error);
    }
    ASSERT_EQ(stub.request(ESP_FLASH_END, {1}).status, 0);
}

void writeCompressed(HostStub& stub, uint32_t offset, const Bytes& data) {
    Bytes stream = zlibCompress(data, 9);
    // The size is that of the uncompressed data, the block count that of the stream.
    ASSERT_EQ(stub.request(ESP_FLASH_DEFL_BEGIN, {uint32_t(data.size()), blocksOf(stream.size()), kBlock, offset}).status,
              0);
    for (uint32_t seq = 0; seq * kBlock < stream.size(); seq++) {
        // The last piece goes out short: unlike a plain block it gets no padding, since the extra
        // bytes would count as part of the stream.
        Bytes block(stream.begin() + seq * kBlock,
                    stream.begin() + std::min<size_t>(stream.size(), (seq + 1) * kBlock));
        auto r = stub.block(ESP_FLASH_DEFL_DATA, block, seq);
        ASSERT_EQ(r.status, 0) << "block " << seq << " error " << int(r.error);
    }
    ASSERT_EQ(stub.request(ESP_FLASH_DEFL_END, {1}).status, 0);
}

Bytes flashAt(HostStub& stub, uint32_t offset, size_t len) {
    return Bytes(stub.flash().begin() + offset, stub.flash().begin() + offset + len);
}

// The parameter is the overlap: true lets the stub answer a block before programming it, false
// makes it program first. Each test gets a HostStub of its own, so its event log holds nothing
// from other tests.
class FlashWrite : public testing::TestWithParam<bool> {
protected:
    HostStub stub{{.overlap = GetParam()}};
};

TEST_P(FlashWrite, PlainWriteTouchesOnlyItsSectors) {
    fillPattern(stub);
    Bytes before = stub.flash();
    Bytes data = sampleData(40000, 1);
    // 0x21234 + 40000 is 0x2AE74, so the sectors from 0x21000 to 0x2B000 are erased: 0x234 bytes
    // of 0xFF are left before the data and 0x18C after it.
    const uint32_t offset = 0x21234;  // not on a sector boundary
    writePlain(stub, offset, data);
    EXPECT_EQ(flashAt(stub, offset, data.size()), data);
    const uint32_t firstSector = offset & ~0xFFFu, end = offset + uint32_t(data.size());
    const uint32_t lastSectorEnd = (end + 0xFFF) & ~0xFFFu;
    for (uint32_t a = firstSector; a < offset; a++)
        ASSERT_EQ(stub.flash()[a], 0xFF) << "the sector is erased before the data";
    for (uint32_t a = end; a < lastSectorEnd; a++)
        ASSERT_EQ(stub.flash()[a], 0xFF) << "and after it, padding not programmed";
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + firstSector, stub.flash().begin()));
    // The third block's padding would reach to 0x2D234. The pattern still standing from 0x2B000 on
    // shows that no sector was erased for padding alone.
    EXPECT_TRUE(std::equal(before.begin() + lastSectorEnd, before.end(), stub.flash().begin() + lastSectorEnd));
}

TEST_P(FlashWrite, CompressedWriteOfAReleaseImage) {
    Bytes data = sampleData(600000, 2);
    writeCompressed(stub, 0x10000, data);
    EXPECT_EQ(flashAt(stub, 0x10000, data.size()), data);
}

TEST_P(FlashWrite, WriteEndingAtTheEndOfTheFlash) {
    Bytes data = sampleData(0x6000, 3);  // the second block's padding would reach past the end
    const uint32_t offset = uint32_t(stub.flash().size() - data.size());
    writePlain(stub, offset, data);
    EXPECT_EQ(flashAt(stub, offset, data.size()), data);
    // Reversed, so that data left over from the plain write cannot pass for the result of this
    // one.
    writeCompressed(stub, offset, Bytes(data.rbegin(), data.rend()));
    EXPECT_EQ(flashAt(stub, offset, data.size()), Bytes(data.rbegin(), data.rend()));
}

TEST_P(FlashWrite, EncryptedBlocksTakeTheEncryptedPath) {
    Bytes data = sampleData(0x5000, 4);
    writePlain(stub, 0x8000, data, ESP_FLASH_ENCRYPT_DATA);
    size_t writes = 0;
    for (const auto& e : stub.events()) {
        if (e.kind == HwEvent::Write) {
            EXPECT_TRUE(e.b & 0x80000000u);
            writes++;
        }
    }
    // Without a count the loop above would pass when no write was recorded at all.
    EXPECT_GT(writes, 0u);
    EXPECT_EQ(flashAt(stub, 0x8000, data.size()), data);
}

// Data with whole erased pages, erased stretches that cross page boundaries
// without covering a page, and a last page that is erased only in part.
Bytes dataWithErasedPages() {
    Bytes data = sampleData(3 * kBlock + 0x300, 9);
    std::fill(data.begin() + 0x100, data.begin() + 0x400, 0xFF);    // three pages
    std::fill(data.begin() + 0x4F0, data.begin() + 0x510, 0xFF);    // across a boundary only
    std::fill(data.begin() + 0x5000, data.begin() + 0x9000, 0xFF);  // four sectors
    std::fill(data.end() - 0x180, data.end(), 0xFF);               // the last page and a half
    return data;
}

// Bytes of [offset, offset + data.size()) in 256-byte flash pages that are
// not all 0xFF: the most the stub still has to program (it may cut a page
// where its program steps meet and leave out an erased part).
size_t bytesToProgram(uint32_t offset, const Bytes& data) {
    size_t bytes = 0;
    for (size_t at = 0; at < data.size();) {
        const size_t page = std::min<size_t>(0x100 - (offset + at) % 0x100, data.size() - at);
        if (!std::all_of(data.begin() + ptrdiff_t(at), data.begin() + ptrdiff_t(at + page),
                         [](uint8_t b) { return b == 0xFF; }))
            bytes += page;
        at += page;
    }
    return bytes;
}

// The bytes the stub programmed, and whether any program step was all 0xFF.
struct Programmed {
    size_t bytes = 0;
    bool anErasedPage = false;
};

Programmed programmed(HostStub& stub) {
    Programmed out;
    for (const auto& e : stub.events()) {
        if (e.kind != HwEvent::Write)
            continue;
        const uint32_t len = e.b & 0x7FFFFFFFu;
        out.bytes += len;
        for (uint32_t at = e.a; at < e.a + len; at = (at | 0xFF) + 1) {
            const uint32_t end = std::min(e.a + len, (at | 0xFF) + 1);
            if (std::all_of(stub.flash().begin() + at, stub.flash().begin() + end, [](uint8_t b) { return b == 0xFF; }))
                out.anErasedPage = true;
        }
    }
    return out;
}

TEST_P(FlashWrite, ErasedPagesAreLeftOutOfFreshlyErasedSectors) {
    const Bytes data = dataWithErasedPages();
    for (const uint32_t offset : {0x20000u, 0x31080u}) {  // on a block boundary; inside a page
        SCOPED_TRACE(offset);
        for (const bool compressed : {false, true}) {
            // The flash held other data there: it reads 0xFF after the write
            // all the same, because the write erased it first.
            fillPattern(stub);
            stub.events().clear();
            if (compressed)
                writeCompressed(stub, offset, data);
            else
                writePlain(stub, offset, data);
            EXPECT_EQ(flashAt(stub, offset, data.size()), data);
            const Programmed p = programmed(stub);
            EXPECT_LE(p.bytes, bytesToProgram(offset, data));
            EXPECT_FALSE(p.anErasedPage);
        }
    }
}

TEST_P(FlashWrite, AWriteOfOnlyErasedPagesProgramsNothing) {
    fillPattern(stub);
    stub.events().clear();
    const Bytes erased(0x12345, 0xFF);
    writeCompressed(stub, 0x40000, erased);
    EXPECT_EQ(flashAt(stub, 0x40000, erased.size()), erased);
    EXPECT_EQ(programmed(stub).bytes, 0u);
}

TEST_P(FlashWrite, EncryptedWritesProgramErasedPagesToo) {
    // The flash holds the cipher text of 0xFF, never 0xFF itself.
    const Bytes data = dataWithErasedPages();
    writePlain(stub, 0x8000, data, ESP_FLASH_ENCRYPT_DATA);
    EXPECT_EQ(programmed(stub).bytes, data.size());
}

std::vector<HwEvent> erasesOf(HostStub& stub) {
    std::vector<HwEvent> erases;
    for (const auto& e : stub.events())
        if (e.kind == HwEvent::Erase)
            erases.push_back(e);
    return erases;
}

// A stub with nothing to handle erases the announced region ahead of its
// data, step by step, and nothing beyond it; data arriving meanwhile is taken
// between the steps. A RAM download erases nothing.
TEST_P(FlashWrite, ErasesTheRegionAheadOfItsDataWhileNothingWaits) {
    fillPattern(stub);
    const Bytes before = stub.flash();
    ASSERT_EQ(stub.request(ESP_FLASH_DEFL_BEGIN, {0x21000, 10, kBlock, 0x11000}).status, 0);
    std::vector<std::pair<uint32_t, uint32_t>> erased;
    for (const HwEvent& e : erasesOf(stub))
        erased.emplace_back(e.a, e.b);
    // Sectors up to the first 64 KB boundary, blocks, then the sectors of the tail.
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (uint32_t a = 0x11000; a < 0x20000; a += 0x1000) expected.emplace_back(a, 0x1000);
    expected.emplace_back(0x20000, 0x10000);
    for (uint32_t a = 0x30000; a < 0x32000; a += 0x1000) expected.emplace_back(a, 0x1000);
    EXPECT_EQ(erased, expected);
    EXPECT_EQ(flashAt(stub, 0x11000, 0x21000), Bytes(0x21000, 0xFF));
    EXPECT_EQ(flashAt(stub, 0x32000, 0x1000), Bytes(before.begin() + 0x32000, before.begin() + 0x33000));
    EXPECT_EQ(flashAt(stub, 0x10000, 0x1000), Bytes(before.begin() + 0x10000, before.begin() + 0x11000));

    HostStub ram{{.overlap = GetParam()}};
    ASSERT_EQ(ram.request(ESP_MEM_BEGIN, {0x100, 1, 0x100, 0x3FFE0000}).status, 0);
    EXPECT_TRUE(erasesOf(ram).empty());
}

// An erase ahead that fails stops the write: the next block and the end say so.
TEST_P(FlashWrite, AFailedEraseAheadIsAnsweredOnTheNextBlock) {
    stub.failEraseAt = 0x22000;
    ASSERT_EQ(stub.request(ESP_FLASH_BEGIN, {3 * kBlock, 3, kBlock, 0x20000}).status, 0);
    EXPECT_EQ(erasesOf(stub).size(), 3u) << "no erase after the failed one";
    EXPECT_EQ(stub.block(ESP_FLASH_DATA, Bytes(kBlock, 0x55), 0).error, STUB_ERROR_FLASH);
    EXPECT_EQ(stub.request(ESP_FLASH_END, {1}).error, STUB_ERROR_FLASH);
}

TEST_P(FlashWrite, ErasesIn64KBlocksWhereAligned) {
    Bytes data = sampleData(200 * 1024, 5);
    writeCompressed(stub, 0x10000, data);
    std::vector<uint32_t> sizes;
    for (const auto& e : stub.events())
        if (e.kind == HwEvent::Erase)
            sizes.push_back(e.b);
    EXPECT_EQ(sizes, (std::vector<uint32_t>{0x10000, 0x10000, 0x10000, 0x1000, 0x1000}));
}

TEST_P(FlashWrite, TheHostsEndSequenceAfterAWrite) {
    // write_flash ends with an empty plain begin and a compressed end.
    EXPECT_EQ(stub.request(ESP_FLASH_BEGIN, {0, 0, kBlock, 0}).status, 0);
    // Here a compressed end closes a write that a plain begin opened; with size 0 no data is due,
    // so it succeeds.
    EXPECT_EQ(stub.request(ESP_FLASH_DEFL_END, {1}).status, 0);
    EXPECT_EQ(stub.request(ESP_FLASH_END, {1}).status, 0);  // nothing in progress: nothing to finish
    for (const auto& e : stub.events()) {
        EXPECT_NE(e.kind, HwEvent::Erase);
    }
}

TEST_P(FlashWrite, EndWithRebootAnswersThenReboots) {
    stub.request(ESP_FLASH_BEGIN, {0, 0, kBlock, 0});
    EXPECT_EQ(stub.request(ESP_FLASH_END, {0}).status, 0);
    ASSERT_FALSE(stub.events().empty());
    // The reboot being the last event means the answer went out before it; a host would otherwise
    // wait for an answer that never comes.
    EXPECT_EQ(stub.events().back().kind, HwEvent::Reboot);
}

TEST_P(FlashWrite, FiveWordBeginOfNewerRomsIsTaken) {
    EXPECT_EQ(stub.request(ESP_FLASH_BEGIN, {0x1000, 1, kBlock, 0x1000, 0}).status, 0);
}

struct RefusedBegin {
    const char* name;
    uint8_t op;
    std::vector<uint32_t> words;
    uint8_t error;
};

class FlashBeginRefused : public testing::TestWithParam<RefusedBegin> {};

TEST_P(FlashBeginRefused, BeforeTouchingTheFlash) {
    const auto& c = GetParam();
    HostStub stub;  // 1 MB
    Bytes data;
    for (uint32_t w : c.words) {
        Bytes b = words({w});
        data.insert(data.end(), b.begin(), b.end());
    }
    auto r = stub.request(c.op, data);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.error, c.error);
    // A refusal must come before the first erase, or the old content would be lost for a write
    // that never happens.
    for (const auto& e : stub.events()) {
        EXPECT_NE(e.kind, HwEvent::Erase);
    }
    // A block after a refused begin has nothing to belong to.
    EXPECT_EQ(stub.block(c.op == ESP_FLASH_BEGIN ? ESP_FLASH_DATA : ESP_FLASH_DEFL_DATA, Bytes(16, 0), 0).error,
              STUB_ERROR_NOT_BEGUN);
}

// The flash ends at 0x100000. The offset_past_the_end case has size 0, yet its offset is checked;
// wrapping comes to 0x1000 in 32 bits and would pass a check of the bare sum;
// compressed_past_the_end fails by its uncompressed size, 0x100000 from 0x1000; three_words leaves
// out the offset.
INSTANTIATE_TEST_SUITE_P(
    Faults, FlashBeginRefused,
    testing::Values(RefusedBegin{"past_the_end", ESP_FLASH_BEGIN, {0x2000, 1, kBlock, 0xFF000}, STUB_ERROR_OUT_OF_RANGE},
                    RefusedBegin{"offset_past_the_end", ESP_FLASH_BEGIN, {0, 0, kBlock, 0x100001}, STUB_ERROR_OUT_OF_RANGE},
                    RefusedBegin{"wrapping", ESP_FLASH_BEGIN, {0xFFFFF000, 1, kBlock, 0x2000}, STUB_ERROR_OUT_OF_RANGE},
                    RefusedBegin{"compressed_past_the_end", ESP_FLASH_DEFL_BEGIN, {0x100000, 1, kBlock, 0x1000},
                                 STUB_ERROR_OUT_OF_RANGE},
                    RefusedBegin{"block_too_large", ESP_FLASH_BEGIN, {0x8000, 1, 0x8000, 0}, STUB_ERROR_BAD_ARGUMENT},
                    RefusedBegin{"zero_block_size", ESP_FLASH_BEGIN, {0x1000, 1, 0, 0}, STUB_ERROR_BAD_ARGUMENT},
                    RefusedBegin{"three_words", ESP_FLASH_BEGIN, {0x1000, 1, kBlock}, STUB_ERROR_BAD_LENGTH}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_P(FlashWrite, BadChecksumIsRefusedAndTheBlockCanComeAgain) {
    Bytes block(kBlock, 0x5A);
    stub.request(ESP_FLASH_BEGIN, {kBlock, 1, kBlock, 0});
    // One checksum bit is flipped. The refusal leaves the write open and the expected number at 0,
    // so the same block is accepted with its right checksum below.
    auto r = stub.request(ESP_FLASH_DATA, blockData(block, 0), dataChecksum(block) ^ 0x01);
    EXPECT_EQ(r.error, STUB_ERROR_BAD_CHECKSUM);
    for (const auto& e : stub.events()) {
        EXPECT_NE(e.kind, HwEvent::Write);
    }
    EXPECT_EQ(stub.block(ESP_FLASH_DATA, block, 0).status, 0);
    EXPECT_EQ(stub.request(ESP_FLASH_END, {1}).status, 0);
    EXPECT_EQ(flashAt(stub, 0, kBlock), block);
}

TEST_P(FlashWrite, SequenceAndCountFaults) {
    Bytes block(kBlock, 0x33);
    stub.request(ESP_FLASH_BEGIN, {2 * kBlock, 2, kBlock, 0});
    // A block out of turn is refused without closing the write: block 0 is still taken below.
    EXPECT_EQ(stub.block(ESP_FLASH_DATA, block, 1).error, STUB_ERROR_BAD_SEQUENCE);
    EXPECT_EQ(stub.block(ESP_FLASH_DEFL_DATA, block, 0).error, STUB_ERROR_NOT_BEGUN);
    EXPECT_EQ(stub.block(ESP_FLASH_DATA, block, 0).status, 0);
    EXPECT_EQ(stub.request(ESP_FLASH_END, {1}).error, STUB_ERROR_NOT_ENOUGH_DATA);
    // The failed end closed the write.
    EXPECT_EQ(stub.block(ESP_FLASH_DATA, block, 1).error, STUB_ERROR_NOT_BEGUN);

    stub.request(ESP_FLASH_BEGIN, {kBlock, 1, kBlock, 0});
    EXPECT_EQ(stub.block(ESP_FLASH_DATA, block, 0).status, 0);
    // Block 0 already filled the announced size, so the number is right and the data is what is
    // too much.
    EXPECT_EQ(stub.block(ESP_FLASH_DATA, block, 1).error, STUB_ERROR_TOO_MUCH_DATA);
    // Larger than the block size the begin announced.
    stub.request(ESP_FLASH_BEGIN, {0x2000, 2, 0x1000, 0});
    EXPECT_EQ(stub.block(ESP_FLASH_DATA, Bytes(0x1001, 0), 0).error, STUB_ERROR_BAD_LENGTH);
    Bytes wrongLength = blockData(block, 0);
    wrongLength[0] ^= 1;
    EXPECT_EQ(stub.request(ESP_FLASH_DATA, wrongLength, dataChecksum(block)).error, STUB_ERROR_BAD_LENGTH);
}

// A failure found while programming: with overlap the block was already
// answered, so the failure comes with the next block and the end; without,
// with the block itself.
TEST_P(FlashWrite, ProgrammingFailureIsAnsweredAndSticks) {
    // 0x1000 lies inside block 0, so that block fails in both modes.
    stub.failWriteAt = 0x1000;
    Bytes block(kBlock, 0x77);
    stub.request(ESP_FLASH_BEGIN, {3 * kBlock, 3, kBlock, 0});
    auto first = stub.block(ESP_FLASH_DATA, block, 0);
    auto second = stub.block(ESP_FLASH_DATA, block, 1);
    if (GetParam()) {
        EXPECT_EQ(first.status, 0);
    } else {
        EXPECT_EQ(first.error, STUB_ERROR_FLASH);
    }
    // The error is kept: block 1 is answered with it in both modes, and so is the end.
    EXPECT_EQ(second.error, STUB_ERROR_FLASH);
    EXPECT_EQ(stub.request(ESP_FLASH_END, {0}).error, STUB_ERROR_FLASH);
    for (const auto& e : stub.events()) {
        EXPECT_NE(e.kind, HwEvent::Reboot) << "a failed write does not reboot";
    }
}

struct BadCompressed {
    const char* name;
    size_t announced;   // uncompressed size in the begin
    bool corrupt;       // flip a byte in the middle of the stream
};

class CompressedFault : public testing::TestWithParam<std::tuple<bool, BadCompressed>> {};

TEST_P(CompressedFault, IsAnsweredWithinTheWrite) {
    auto [overlap, c] = GetParam();
    HostStub stub({.overlap = overlap});
    Bytes data = sampleData(100000, 6);
    Bytes stream = zlibCompress(data, 9);
    if (c.corrupt)
        stream[stream.size() / 3] ^= 0x55;
    stub.request(ESP_FLASH_DEFL_BEGIN, {uint32_t(c.announced), blocksOf(stream.size()), kBlock, 0});
    // A fault may show at a block or not until the end, depending on the overlap and on where in
    // the stream it lies. So a failing block does not fail the test; the first error is kept and
    // compared later.
    uint8_t firstError = 0;
    for (uint32_t seq = 0; seq * kBlock < stream.size(); seq++) {
        Bytes block(stream.begin() + seq * kBlock,
                    stream.begin() + std::min<size_t>(stream.size(), (seq + 1) * kBlock));
        auto r = stub.block(ESP_FLASH_DEFL_DATA, block, seq);
        if (r.status && !firstError)
            firstError = r.error;
    }
    auto end = stub.request(ESP_FLASH_DEFL_END, {1});
    EXPECT_EQ(end.status, 1);
    // The data is 100000 bytes long. The corrupt case announces just that, so its stream alone is
    // at fault; 60000 is less than the stream yields, and 120000 is more than it can fill.
    uint8_t expected = c.corrupt ? STUB_ERROR_INFLATE
                       : c.announced < data.size() ? STUB_ERROR_TOO_MUCH_DATA
                                                   : STUB_ERROR_NOT_ENOUGH_DATA;
    EXPECT_EQ(end.error, expected);
    if (firstError) {
        EXPECT_EQ(firstError, expected);
    }
    // Nothing past the announced size was programmed.
    for (const auto& e : stub.events()) {
        // The write starts at offset 0, so a place in the flash is also a place in the data and
        // can be held against the announced size.
        if (e.kind == HwEvent::Write) {
            EXPECT_LE(e.a + e.b, c.announced);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CompressedFault,
    testing::Combine(testing::Bool(), testing::Values(BadCompressed{"corrupt_stream", 100000, true},
                                                      BadCompressed{"more_than_announced", 60000, false},
                                                      BadCompressed{"less_than_announced", 120000, false})),
    [](const auto& p) {
        return std::string(std::get<1>(p.param).name) + (std::get<0>(p.param) ? "_overlap" : "_in_turn");
    });

TEST_P(FlashWrite, AnswerAndProgrammingOrder) {
    Bytes data = sampleData(3 * kBlock, 7);
    writePlain(stub, 0, data);
    // Every answer is one send: the begin's first, then one per block.
    std::vector<size_t> sends, firstWrite(3, 0);
    // Events are kept in the order they happened, so comparing indexes compares times.
    // firstWrite[k] is the index of the program step at the start of block k.
    const auto& ev = stub.events();
    for (size_t i = 0; i < ev.size(); i++) {
        if (ev[i].kind == HwEvent::Send)
            sends.push_back(i);
        if (ev[i].kind == HwEvent::Write && ev[i].a % kBlock == 0 && ev[i].a < data.size())
            firstWrite[ev[i].a / kBlock] = i;
    }
    // Begin, three blocks, end. Block k's answer is therefore sends[k + 1].
    ASSERT_EQ(sends.size(), 5u);
    for (size_t k = 0; k < 3; k++) {
        if (GetParam())
            EXPECT_LT(sends[k + 1], firstWrite[k]) << "block " << k << " answered before it is programmed";
        else
            EXPECT_GT(sends[k + 1], firstWrite[k]) << "block " << k << " answered once programmed";
    }
}

TEST_P(FlashWrite, NextBlockArrivesWhileOneIsProgrammed) {
    // Block 1 comes down the line while block 0 is being programmed: the
    // driver's draining puts it into the second buffer meanwhile.
    Bytes data = sampleData(2 * kBlock, 8);
    bool pushed = false, receivedMeanwhile = false;
    stub.onWrite = [&](uint32_t addr) {
        if (addr < kBlock && !pushed) {
            stub.pushBlock(ESP_FLASH_DATA, std::span(data).subspan(kBlock), 1);
            pushed = true;
        }
        if (addr >= kBlock - 0x1000 && addr < kBlock)  // block 0's last program step
            receivedMeanwhile = stub.pendingInput() == 0;
    };
    stub.request(ESP_FLASH_BEGIN, {2 * kBlock, 2, kBlock, 0});
    stub.pushBlock(ESP_FLASH_DATA, std::span(data).first(kBlock), 0);
    stub.pump();
    EXPECT_TRUE(receivedMeanwhile);
    auto frames = stub.takeFrames();
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& f : frames) {
        EXPECT_EQ(parseResponse(f)->status, 0);
    }
    EXPECT_EQ(stub.request(ESP_FLASH_END, {1}).status, 0);
    EXPECT_EQ(flashAt(stub, 0, data.size()), data);
}

INSTANTIATE_TEST_SUITE_P(Overlap, FlashWrite, testing::Bool(),
                         [](const auto& p) { return p.param ? "overlap" : "in_turn"; });

TEST(FlashErase, RegionAndWholeChip) {
    HostStub stub;
    fillPattern(stub);
    Bytes before = stub.flash();
    // 0x30000 to 0x52000 is two whole 64 KB blocks and two sectors; the comparisons below watch
    // the bytes on both sides.
    EXPECT_EQ(stub.request(ESP_ERASE_REGION, {0x30000, 0x22000}).status, 0);
    for (uint32_t a = 0x30000; a < 0x52000; a++)
        ASSERT_EQ(stub.flash()[a], 0xFF);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 0x30000, stub.flash().begin()));
    EXPECT_TRUE(std::equal(before.begin() + 0x52000, before.end(), stub.flash().begin() + 0x52000));
    EXPECT_EQ(stub.request(ESP_ERASE_REGION, {0x1000, 0}).status, 0);

    EXPECT_EQ(stub.request(ESP_ERASE_FLASH).status, 0);
    EXPECT_TRUE(std::all_of(stub.flash().begin(), stub.flash().end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(FlashErase, RefusedRegions) {
    HostStub stub;
    EXPECT_EQ(stub.request(ESP_ERASE_REGION, {0x1001, 0x1000}).error, STUB_ERROR_NOT_ALIGNED);
    EXPECT_EQ(stub.request(ESP_ERASE_REGION, {0x1000, 0x1001}).error, STUB_ERROR_NOT_ALIGNED);
    EXPECT_EQ(stub.request(ESP_ERASE_REGION, {0xFF000, 0x2000}).error, STUB_ERROR_OUT_OF_RANGE);
    // 0x1000 + 0xFFFFF000 is 0 in 32 bits; it must count as out of range, not as a region that
    // ends early.
    EXPECT_EQ(stub.request(ESP_ERASE_REGION, {0x1000, 0xFFFFF000}).error, STUB_ERROR_OUT_OF_RANGE);
    EXPECT_EQ(stub.request(ESP_ERASE_REGION, {0x1000}).error, STUB_ERROR_BAD_LENGTH);
    EXPECT_EQ(stub.request(ESP_ERASE_FLASH, {0}).error, STUB_ERROR_BAD_LENGTH);
    // All six requests went to one stub, so this one look covers them all.
    for (const auto& e : stub.events()) {
        EXPECT_NE(e.kind, HwEvent::Erase);
    }
}

}  // namespace
}  // namespace stubtest
