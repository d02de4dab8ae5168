// The stub's deeper pipeline (built with four frame buffers): write blocks
// that arrive while an earlier one is programmed are checked and answered at
// once as long as a buffer stays free for the next block, are programmed in
// order, and a request behind them waits until they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <span>

#include "host_stub.h"

namespace stubtest {
namespace {

constexpr uint32_t kBlock = 0x4000;
static_assert(STUB_FRAMES == 4, "these tests run the core built with four frame buffers");

Bytes randomData(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (uint8_t& b : out)
        b = uint8_t(random());
    return out;
}

// A host that sends the next block as soon as it reads an answer, while the
// stub is still programming (from inside the flash driver, as the line runs
// on). `corrupt`: the first time this block goes out, its checksum is wrong.
struct EagerHost {
    HostStub& stub;
    const Bytes& data;
    std::optional<uint32_t> corrupt;
    uint32_t sent = 0;
    std::vector<Response> answers;

    void sendNext() {
        if (sent * kBlock >= data.size())
            return;
        const auto block = std::span(data).subspan(sent * kBlock, kBlock);
        if (corrupt && *corrupt == sent) {
            stub.pushRequest(ESP_FLASH_DATA, blockData(block, sent), dataChecksum(block) ^ 0x01);
            corrupt.reset();
            return;  // sent again once refused
        }
        stub.pushBlock(ESP_FLASH_DATA, block, sent);
        sent++;
    }
    // Reads the answers so far; sends a block for each.
    void readAnswers() {
        for (const Bytes& frame : stub.takeFrames()) {
            answers.push_back(*parseResponse(frame));
            if (answers.back().op == ESP_FLASH_DATA)
                sendNext();
        }
    }
};

TEST(StubPipeline, BlocksAreAnsweredWhileAnEarlierOneIsProgrammed) {
    HostStub stub;
    const Bytes data = randomData(8 * kBlock, 1);
    ASSERT_EQ(stub.request(ESP_FLASH_BEGIN, {uint32_t(data.size()), 8, kBlock, 0}).status, 0);
    EagerHost host{stub, data, std::nullopt, 0, {}};
    size_t answeredWhileFirstIsProgrammed = 0;
    stub.onWrite = [&](uint32_t addr) {
        host.readAnswers();
        if (addr < kBlock)
            answeredWhileFirstIsProgrammed = host.answers.size();
    };
    host.sendNext();
    while (host.answers.size() < 8) {
        const size_t before = host.answers.size();
        stub.pump();
        host.readAnswers();
        ASSERT_GT(host.answers.size(), before) << "the stub stopped answering";
    }
    // Block 0 in hand, blocks 1 and 2 answered and waiting, block 3 held
    // unanswered in the last free buffer.
    EXPECT_EQ(answeredWhileFirstIsProgrammed, 3u);
    for (const Response& r : host.answers)
        EXPECT_EQ(r.status, 0) << int(r.error);
    // The end is answered once everything has been programmed.
    stub.pushRequest(ESP_FLASH_END, words({1}));
    stub.pump();
    const auto frames = stub.takeFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(parseResponse(frames[0])->status, 0);
    const auto& ev = stub.events();
    const auto lastWrite = std::find_if(ev.rbegin(), ev.rend(), [](const HwEvent& e) { return e.kind == HwEvent::Write; });
    const auto lastSend = std::find_if(ev.rbegin(), ev.rend(), [](const HwEvent& e) { return e.kind == HwEvent::Send; });
    EXPECT_LT(lastSend, lastWrite) << "the end's answer comes after the last program step";
    EXPECT_EQ(Bytes(stub.flash().begin(), stub.flash().begin() + ptrdiff_t(data.size())), data);
}

TEST(StubPipeline, AFaultyBlockBehindWaitingOnesIsAnsweredInTurn) {
    HostStub stub;
    const Bytes data = randomData(6 * kBlock, 2);
    ASSERT_EQ(stub.request(ESP_FLASH_BEGIN, {uint32_t(data.size()), 6, kBlock, 0}).status, 0);
    EagerHost host{stub, data, 2u, 0, {}};
    bool refusedWhileFirstIsProgrammed = false;
    stub.onWrite = [&](uint32_t addr) {
        host.readAnswers();
        if (addr < kBlock && !host.answers.empty() && host.answers.back().status != 0)
            refusedWhileFirstIsProgrammed = true;
    };
    host.sendNext();
    for (int round = 0; round < 50 && host.sent < 6; round++) {
        stub.pump();
        host.readAnswers();
        // A refusal: the block goes again.
        if (!host.answers.empty() && host.answers.back().status != 0 && host.sent == 2)
            host.sendNext();
    }
    stub.pump();
    host.readAnswers();
    // Answers in the order of the requests: 0, 1, the refused 2, then 2 to 5.
    ASSERT_EQ(host.answers.size(), 7u);
    for (size_t i = 0; i < host.answers.size(); i++) {
        EXPECT_EQ(host.answers[i].status, i == 2 ? 1 : 0) << i;
    }
    EXPECT_EQ(host.answers[2].error, STUB_ERROR_BAD_CHECKSUM);
    EXPECT_FALSE(refusedWhileFirstIsProgrammed) << "the refusal waits until the blocks before it are programmed";
    EXPECT_EQ(stub.request(ESP_FLASH_END, {1}).status, 0);
    EXPECT_EQ(Bytes(stub.flash().begin(), stub.flash().begin() + ptrdiff_t(data.size())), data);
}

}  // namespace
}  // namespace stubtest
