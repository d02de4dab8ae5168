// The simulated stub's timeline with pacing on, read from the moments the
// runner gives its frames (the stub's own clock, not the wall clock): write
// blocks answered while the first block's erase is still running, the flash
// work taking the pacing model's times in any case, and the erases run
// ahead while the stub waits for the line.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "sim/chip/address_space.h"
#include "sim/chip/chip_facts.h"
#include "sim/chip/spi_flash.h"
#include "sim/chip/stub_runner.h"
#include "tests/sim/chip_harness.h"

namespace sim::test {
namespace {

using Clock = StubRunner::Clock;
using std::chrono::milliseconds;

constexpr uint8_t kFlashBegin = 0x02, kFlashData = 0x03, kFlashEnd = 0x04;
constexpr uint32_t kBlock = 0x4000;
constexpr uint32_t kBaud = 2'000'000;

struct Answer {
    uint8_t command;
    uint8_t error;
    Clock::time_point at;
};

class StubTimeline : public ::testing::Test {
protected:
    StubTimeline() : flash_(scenario().flash) {}

    static Scenario scenario() {
        Scenario s;
        s.chip = ChipKind::Esp32;
        s.pacing.link = true;
        s.pacing.flash = true;
        s.stubOverlap = true;
        return s;
    }

    // Every answer the stub gives, with the moment it leaves.
    void run(const std::vector<Bytes>& requests, uint32_t baud = kBaud) {
        StubRunner::Hooks hooks;
        hooks.send = [this](std::vector<uint8_t> frame, bool answer, Clock::time_point at, Clock::duration) {
            if (answer && frame.size() >= 10) answers_.push_back({frame[1], frame[frame.size() - 1], at});
        };
        hooks.setBaud = [](uint32_t) {};
        StubRunner runner(image_, chipFacts(ChipKind::Esp32), scenario_, memory_, flash_, hooks);
        runner.start();
        for (const Bytes& r : requests) runner.receive(frame(r), baud);
    }

    Scenario scenario_ = scenario();
    StubImage image_;
    AddressSpace memory_;
    SpiFlash flash_;
    std::vector<Answer> answers_;
};

TEST_F(StubTimeline, BlocksAreAnsweredDuringTheFlashWorkAndTheFlashWorkStillTakesItsTime) {
    // One 64 KB block in four write blocks at 2 Mbaud, about 82 ms each on
    // the line: its erase (150 ms) begins after the begin is answered, and
    // each block takes about 45 ms to program.
    std::vector<Bytes> requests{request(kFlashBegin, words({4 * kBlock, 4, kBlock, 0}))};
    for (uint32_t seq = 0; seq < 4; ++seq) requests.push_back(dataRequest(kFlashData, seq, Bytes(kBlock, uint8_t(seq))));
    requests.push_back(request(kFlashEnd, words({1})));
    run(requests);

    ASSERT_EQ(answers_.size(), 6u);
    for (const Answer& a : answers_) EXPECT_EQ(a.error, 0) << "command " << int(a.command);
    const Clock::time_point begun = answers_[0].at;
    const auto erase = SpiFlash::eraseTime(0, 0x10000);
    EXPECT_LT(answers_[1].at - begun, erase) << "the first block is answered while the erase runs";
    EXPECT_LT(answers_[2].at - begun, erase + SpiFlash::programTime(kBlock))
        << "the second while the first is still being programmed";
    for (size_t i = 2; i < 6; ++i) EXPECT_GE(answers_[i].at, answers_[i - 1].at) << "answers in order";
    // The end is answered only after the erase and all four blocks' pages.
    EXPECT_GE(answers_[5].at - begun, erase + SpiFlash::programTime(4 * kBlock));
    EXPECT_EQ(flash_.read(0x3000, 4), Bytes(4, 0)) << "the data is in the flash";
    EXPECT_EQ(flash_.read(0xC000, 4), Bytes(4, 3));
}

TEST_F(StubTimeline, ErasesRunAheadWhileTheStubWaitsForTheLine) {
    // 80 KB in five blocks at 460800 baud, about 356 ms each on the line:
    // the first 64 KB block's erase and the four sectors after it are done
    // long before the last block arrives, so the write ends one block's
    // programming after it (erasing those sectors only then would add 180 ms).
    std::vector<Bytes> requests{request(kFlashBegin, words({5 * kBlock, 5, kBlock, 0}))};
    for (uint32_t seq = 0; seq < 5; ++seq) requests.push_back(dataRequest(kFlashData, seq, Bytes(kBlock, uint8_t(seq))));
    requests.push_back(request(kFlashEnd, words({1})));
    run(requests, 460800);

    ASSERT_EQ(answers_.size(), 7u);
    for (const Answer& a : answers_) EXPECT_EQ(a.error, 0) << "command " << int(a.command);
    const Clock::time_point lastBlock = answers_[5].at;  // answered as it arrived
    EXPECT_LT(answers_[6].at - lastBlock, SpiFlash::programTime(kBlock) + SpiFlash::eraseTime(0x10000, 0x1000));
    EXPECT_GE(answers_[6].at - lastBlock, SpiFlash::programTime(kBlock));
    EXPECT_EQ(flash_.read(0x13FFC, 4), Bytes(4, 4)) << "the data is in the flash";
}

}  // namespace
}  // namespace sim::test
