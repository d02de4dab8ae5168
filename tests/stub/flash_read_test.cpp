// Reading flash back through the stub core: the streamed read with its
// window of unacknowledged packets and closing digest, the MD5 command, and
// reads that must be refused or cut short.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <deque>

#include "host_stub.h"
#include "zlib_streams.h"

namespace stubtest {
namespace {

// Hashes the whole span in one call into 16 raw bytes. An empty span gives the MD5 of the empty
// message, which the zero-length cases rely on.
Bytes md5Of(std::span<const uint8_t> data) {
    Bytes digest(16);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_md5(), nullptr);
    return digest;
}

struct StreamedRead {
    Response answer;
    Bytes data;
    Bytes digest;
    size_t largestBurst = 0;  // packets sent without an acknowledgement in between
    size_t packets = 0;
};

// Plays the host's side of a streamed read: every packet acknowledged with
// the total received so far, then the digest frame.
StreamedRead streamRead(HostStub& stub, uint32_t offset, uint32_t length, uint32_t packet, uint32_t window) {
    StreamedRead out;
    stub.pushRequest(ESP_READ_FLASH, words({offset, length, packet, window}));
    stub.pump();
    std::deque<Bytes> frames;
    for (auto& f : stub.takeFrames())
        frames.push_back(std::move(f));
    if (frames.empty())
        throw std::runtime_error("no answer to READ_FLASH");
    // The first frame is an ordinary response; the frames after it are bare data without a
    // response header, so they must not go through parseResponse.
    out.answer = *parseResponse(frames.front());
    frames.pop_front();
    if (out.answer.status != 0)
        return out;
    // Nothing is acknowledged yet, so what the first pump produced is the opening burst. For a
    // read of length 0 that one frame is the digest, not a packet.
    out.largestBurst = frames.size();
    while (out.data.size() < length) {
        if (frames.empty())
            throw std::runtime_error("the stub stopped sending");
        Bytes f = std::move(frames.front());
        frames.pop_front();
        out.data.insert(out.data.end(), f.begin(), f.end());
        out.packets++;
        // A packet may be short when it completes the read, as the 0x42 bytes after twenty packets
        // of 0x100 do; a short one earlier means the stub gave up.
        if (f.size() < packet && out.data.size() < length)
            throw std::runtime_error("short packet before the end");
        // The acknowledgement is the running total, not the size of this packet: after two packets
        // of 0x1000 it says 0x2000.
        stub.pushFrame(words({uint32_t(out.data.size())}));
        stub.pump();
        auto more = stub.takeFrames();
        // Frames still queued here were sent but not acknowledged, so with the new ones they make
        // the number in flight. With a window of 3, one packet taken leaves 2, and its
        // acknowledgement lets 1 more out: 3 again.
        out.largestBurst = std::max(out.largestBurst, frames.size() + more.size());
        for (auto& m : more)
            frames.push_back(std::move(m));
    }
    // With the requested length received, one frame may be left, taken as the digest. None means
    // the stub never closed the read, more means it sent too much.
    if (frames.size() != 1)
        throw std::runtime_error("expected the digest alone after the data");
    out.digest = frames.front();
    return out;
}

TEST(StubRead, ThreePacketsAcknowledgedThenTheDigest) {
    HostStub stub;
    Bytes data = randomBytes(3 * 0x1000, 1);
    std::copy(data.begin(), data.end(), stub.flash().begin() + 0x20000);
    auto r = streamRead(stub, 0x20000, 3 * 0x1000, 0x1000, 64);
    EXPECT_EQ(r.answer.status, 0);
    EXPECT_EQ(r.packets, 3u);
    EXPECT_EQ(r.data, data);
    EXPECT_EQ(r.digest, md5Of(data));
    EXPECT_TRUE(stub_core_idle(stub.core()));
}

TEST(StubRead, NoMoreThanTheWindowInFlight) {
    HostStub stub;
    // 5186 bytes: twenty packets of 0x100 and one of 0x42, 21 in all, seven times the window, so
    // the stub must stop and wait for acknowledgements.
    Bytes data = randomBytes(20 * 0x100 + 0x42, 2);  // the last packet is short
    std::copy(data.begin(), data.end(), stub.flash().begin());
    auto r = streamRead(stub, 0, uint32_t(data.size()), 0x100, 3);
    EXPECT_EQ(r.packets, 21u);
    EXPECT_LE(r.largestBurst, 3u);
    EXPECT_EQ(r.data, data);
    EXPECT_EQ(r.digest, md5Of(data));
}

TEST(StubRead, WrittenPlainAndCompressedThenReadBack) {
    HostStub stub({.flashSize = 4u << 20});
    Bytes plain = sampleData(70000, 3), packed = sampleData(900000, 4);
    // Plain.
    ASSERT_EQ(stub.request(ESP_FLASH_BEGIN, {uint32_t(plain.size()), 5, 0x4000, 0x1000}).status, 0);
    for (uint32_t seq = 0; seq < 5; seq++) {
        Bytes block(plain.begin() + seq * 0x4000, plain.begin() + std::min<size_t>(plain.size(), (seq + 1) * 0x4000));
        block.resize(0x4000, 0xFF);
        ASSERT_EQ(stub.block(ESP_FLASH_DATA, block, seq).status, 0);
    }
    // Compressed.
    Bytes stream = zlibCompress(packed, 9);
    uint32_t blocks = uint32_t((stream.size() + 0x3FFF) / 0x4000);
    // Announces the uncompressed size but counts blocks of the compressed stream. The plain write
    // got no ESP_FLASH_END, so a begin is also expected to be taken without one.
    ASSERT_EQ(stub.request(ESP_FLASH_DEFL_BEGIN, {uint32_t(packed.size()), blocks, 0x4000, 0x20000}).status, 0);
    for (uint32_t seq = 0; seq < blocks; seq++) {
        Bytes block(stream.begin() + seq * 0x4000,
                    stream.begin() + std::min<size_t>(stream.size(), (seq + 1) * 0x4000));
        ASSERT_EQ(stub.block(ESP_FLASH_DEFL_DATA, block, seq).status, 0);
    }
    ASSERT_EQ(stub.request(ESP_FLASH_DEFL_END, {1}).status, 0);

    for (auto [offset, expected] : {std::pair{0x1000u, &plain}, std::pair{0x20000u, &packed}}) {
        auto r = streamRead(stub, offset, uint32_t(expected->size()), 0x1000, 64);
        EXPECT_EQ(r.data, *expected);
        EXPECT_EQ(r.digest, md5Of(*expected));
        auto md5 = stub.request(ESP_SPI_FLASH_MD5, {offset, uint32_t(expected->size()), 0, 0});
        EXPECT_EQ(md5.status, 0);
        EXPECT_EQ(md5.data, md5Of(*expected)) << "16 raw bytes";
    }
}

TEST(StubRead, EmptyReadIsJustTheDigest) {
    HostStub stub;
    auto r = streamRead(stub, 0x1000, 0, 0x1000, 64);
    EXPECT_EQ(r.answer.status, 0);
    EXPECT_EQ(r.digest, md5Of({}));
}

struct RefusedRead {
    const char* name;
    std::vector<uint32_t> words;
    uint8_t error;
};

class StubReadRefused : public testing::TestWithParam<RefusedRead> {};

TEST_P(StubReadRefused, WithoutSendingData) {
    HostStub stub;  // 1 MB
    Bytes data;
    for (uint32_t w : GetParam().words) {
        Bytes b = words({w});
        data.insert(data.end(), b.begin(), b.end());
    }
    auto r = stub.request(ESP_READ_FLASH, data);  // exactly one frame: the refusal
    EXPECT_EQ(r.error, GetParam().error);
    EXPECT_TRUE(stub_core_idle(stub.core()));
}

// The flash ends at 0x100000 and past_the_end asks up to 0x101000. The wrapping case adds 0x1000
// and 0xFFFFF000, which is 0 in 32 bits and would slip through a check of the bare sum;
// three_words leaves out the window.
INSTANTIATE_TEST_SUITE_P(Faults, StubReadRefused,
                         testing::Values(RefusedRead{"past_the_end", {0xFF000, 0x2000, 0x1000, 64}, STUB_ERROR_OUT_OF_RANGE},
                                         RefusedRead{"wrapping", {0x1000, 0xFFFFF000, 0x1000, 64}, STUB_ERROR_OUT_OF_RANGE},
                                         RefusedRead{"zero_packet", {0, 0x1000, 0, 64}, STUB_ERROR_BAD_ARGUMENT},
                                         RefusedRead{"huge_packet", {0, 0x1000, 0x10001, 64}, STUB_ERROR_BAD_ARGUMENT},
                                         RefusedRead{"zero_window", {0, 0x1000, 0x1000, 0}, STUB_ERROR_BAD_ARGUMENT},
                                         RefusedRead{"three_words", {0, 0x1000, 0x1000}, STUB_ERROR_BAD_LENGTH}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(StubRead, AbandonedReadEndsAtTheNextRequest) {
    HostStub stub;
    stub.pushRequest(ESP_READ_FLASH, words({0, 0x10000, 0x1000, 2}));
    stub.pump();
    EXPECT_EQ(stub.takeFrames().size(), 3u);  // the answer and a window of two packets
    Bytes sync{0x07, 0x07, 0x12, 0x20};
    sync.insert(sync.end(), 32, 0x55);
    stub.pushRequest(ESP_SYNC, sync);
    stub.pump();
    auto frames = stub.takeFrames();
    // One SYNC is answered eight times. A count of exactly eight also shows that no data packet or
    // digest of the dropped read was sent in between.
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(parseResponse(frames[0])->op, ESP_SYNC);
    EXPECT_TRUE(stub_core_idle(stub.core()));
}

TEST(StubRead, AcknowledgementOfMoreThanWasSentEndsTheRead) {
    HostStub stub;
    stub.pushRequest(ESP_READ_FLASH, words({0, 0x4000, 0x1000, 1}));
    stub.pump();
    EXPECT_EQ(stub.takeFrames().size(), 2u);
    // The window of one packet let 0x1000 bytes out, so a total of 0x2000 cannot be true. The stub
    // drops the read without an error frame or a digest.
    stub.pushFrame(words({0x2000}));
    stub.pump();
    EXPECT_TRUE(stub.takeFrames().empty());
    EXPECT_TRUE(stub_core_idle(stub.core()));
}

TEST(StubRead, FlashFailureCutsThePacketShort) {
    HostStub stub;
    // 0x1800 lies in the second packet, 0x1000 to 0x1FFF, so the first one goes out whole.
    stub.failReadAt = 0x1800;
    stub.pushRequest(ESP_READ_FLASH, words({0, 0x4000, 0x1000, 64}));
    stub.pump();
    auto frames = stub.takeFrames();
    ASSERT_EQ(frames.size(), 3u);  // the answer, a whole packet, a short one
    EXPECT_EQ(frames[1].size(), 0x1000u);
    // The positive answer is already sent, so a packet below the agreed size is how the host
    // learns of the failure; streamRead throws on it, and no digest follows.
    EXPECT_LT(frames[2].size(), 0x1000u);
    EXPECT_TRUE(stub_core_idle(stub.core()));
    EXPECT_EQ(stub.request(ESP_SPI_FLASH_MD5, {0, 0x4000, 0, 0}).error, STUB_ERROR_FLASH);
}

TEST(StubRead, Md5OfRegions) {
    HostStub stub;
    Bytes data = randomBytes(5000, 5);
    std::copy(data.begin(), data.end(), stub.flash().begin() + 0x3000);
    auto r = stub.request(ESP_SPI_FLASH_MD5, {0x3000, 5000, 0, 0});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.data, md5Of(data));
    EXPECT_EQ(stub.request(ESP_SPI_FLASH_MD5, {0x3000, 0, 0, 0}).data, md5Of({}));
    auto whole = stub.request(ESP_SPI_FLASH_MD5, {0, 1u << 20, 0, 0});
    EXPECT_EQ(whole.data, md5Of(stub.flash()));
    // 0xFFF00 + 0x101 is 0x100001, one byte past the end.
    EXPECT_EQ(stub.request(ESP_SPI_FLASH_MD5, {0xFFF00, 0x101, 0, 0}).error, STUB_ERROR_OUT_OF_RANGE);
    EXPECT_EQ(stub.request(ESP_SPI_FLASH_MD5, {0, 16}).error, STUB_ERROR_BAD_LENGTH);
}

}  // namespace
}  // namespace stubtest
