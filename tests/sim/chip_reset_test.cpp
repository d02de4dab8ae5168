// The simulated chip's reset wiring, boot behaviour, baud rate and faults.
#include <gtest/gtest.h>

#include <thread>

#include "tests/sim/chip_harness.h"

namespace sim::test {
namespace {

// Plays line changes, rate changes and configured faults against the chip and checks the mode it
// ends in and the bytes that come back. Most tests set up a Scenario, hand it to a Harness and
// reset the chip. The Harness holds a boot open until the next byte, so settle() or a first frame
// has to come before the mode or the boot text is looked at. Where timing matters, because answers
// are late or paced or the chip boots on its own, the test waits for the bytes instead of taking
// them at once.
enum class Sequence { Classic, UsbJtag, HardReset, OpenPort, None };

// One row of the reset table. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores.
struct ResetCase {
    const char* name;
    ResetCircuit circuit;
    Sequence sequence;
    ChipMode expected;
};

// A fault on the first answer to the command, with the bytes to be sent ahead of that answer.
AnswerFault garbage(uint8_t command, Bytes bytes) {
    AnswerFault f = fault(command, AnswerFaultKind::GarbageBefore);
    f.garbage = std::move(bytes);
    return f;
}

// Plays one sequence of line changes. The boot it may start is left pending, so the caller has to
// complete it.
void run(Harness& h, Sequence sequence) {
    switch (sequence) {
    case Sequence::Classic: h.classicReset(); break;
    case Sequence::UsbJtag: h.usbJtagReset(); break;
    case Sequence::HardReset: h.hardReset(); break;
    case Sequence::OpenPort:  // a port opening with both lines asserted, then released together
        // Goes to the chip directly, because the Harness changes one line at a time and would pass
        // through states this case must not show. Both lines end released, which matches what the
        // Harness has stored.
        h.chip->modemLines(true, true);
        h.chip->modemLines(false, false);
        break;
    case Sequence::None: break;
    }
}

class ResetSequences : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetSequences, LeadToTheExpectedMode) {
    const auto& c = GetParam();
    Scenario s;
    s.resetCircuit = c.circuit;
    Harness h(s);
    run(h, c.sequence);
    // Without this byte a boot would still be waiting in its 60-second window when the mode is
    // read.
    h.settle();
    EXPECT_EQ(h.chip->mode(), c.expected);
}

// For either circuit the sequence made for it is the one that leads to download mode. The row with
// no sequence shows that an untouched chip already counts as running its firmware, so a Firmware
// result alone does not prove that a reset took place.
const ResetCase kResetCases[] = {
    {"ClassicOnAutoReset", ResetCircuit::AutoReset, Sequence::Classic, ChipMode::Download},
    {"UsbJtagSequenceOnAutoReset", ResetCircuit::AutoReset, Sequence::UsbJtag, ChipMode::Firmware},
    {"HardResetOnAutoReset", ResetCircuit::AutoReset, Sequence::HardReset, ChipMode::Firmware},
    {"OpeningThePortOnAutoReset", ResetCircuit::AutoReset, Sequence::OpenPort, ChipMode::Firmware},
    {"NothingOnAutoReset", ResetCircuit::AutoReset, Sequence::None, ChipMode::Firmware},
    {"UsbJtagSequenceOnUsbJtag", ResetCircuit::UsbJtagSerial, Sequence::UsbJtag, ChipMode::Download},
    {"ClassicOnUsbJtag", ResetCircuit::UsbJtagSerial, Sequence::Classic, ChipMode::Firmware},
    {"HardResetOnUsbJtag", ResetCircuit::UsbJtagSerial, Sequence::HardReset, ChipMode::Firmware},
};

INSTANTIATE_TEST_SUITE_P(SimChip, ResetSequences, ::testing::ValuesIn(kResetCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SimChipBoot, BootCompletesOnItsOwnAfterTheBootWindow) {
    Scenario s;
    s.bootWindowMs = 1;
    s.firmwareBanner = "up\r\n";
    // Built without a Harness, which would replace the 1 ms window with its own long one.
    auto chip = std::make_shared<Chip>(s);
    std::mutex m;
    std::condition_variable cv;
    Bytes got;
    chip->attach([&](std::span<const uint8_t> bytes) {
        std::lock_guard lock(m);
        got.insert(got.end(), bytes.begin(), bytes.end());
        cv.notify_all();
    });
    // RTS alone is asserted and then released, the same line states as a hard reset. No byte is
    // sent afterwards, so just the window can end the boot.
    chip->modemLines(false, true);
    chip->modemLines(false, false);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() >= 4 && got.back() == '\n'; }));
    }  // released before asking the chip: its worker may be delivering to us
    EXPECT_EQ(chip->mode(), ChipMode::Firmware);
}

TEST(SimChipBoot, AnswersNothingBeforeAResetIntoDownloadMode) {
    Harness h;
    h.sendFrame(request(0x08, syncData()));
    EXPECT_TRUE(h.take().empty()) << "a chip in its application ignores the loader protocol";
}

TEST(SimChipBoot, HardResetBootsTheFirmwareWhichPrintsItsBannerAndIgnoresInput) {
    Scenario s;
    s.firmwareBanner = "robot ready\r\n";
    Harness h(s);
    // Starting from the loader makes the reset meaningful, since the chip has to leave download
    // mode. It also drains earlier output, so what is taken below is the firmware's text alone.
    h.enterDownload();
    h.hardReset();
    h.settle();
    const std::string expected = std::string(chipFacts(ChipKind::Esp32).firmwareBootText) + "robot ready\r\n";
    const Bytes got = h.take();
    EXPECT_EQ(std::string(got.begin(), got.end()), expected);
    h.sendFrame(request(0x08, syncData()));
    EXPECT_TRUE(h.take().empty());
}

TEST(SimChipBoot, Esp8266BootTextIsReadableAt74880) {
    Harness h(forChip(ChipKind::Esp8266));
    // Set before the reset, so that the boot text already goes out to a host listening at the
    // ROM's rate.
    h.chip->baudChanged(74880);
    h.classicReset();
    h.sendFrame(request(0x08, syncData()));
    h.sendFrame(request(0x08, syncData()));  // the first goes unanswered
    const auto out = decode(h.take());
    EXPECT_EQ(std::string(out.text.begin(), out.text.end()), std::string(chipFacts(ChipKind::Esp8266).downloadBootText));
    EXPECT_EQ(out.frames.size(), 8u) << "the ROM measured the host's 74880 from its SYNC";
}

TEST(SimChipBaud, AfterChangeBaudrateOnlyAHostAtTheNewRateIsUnderstood) {
    Harness h;
    h.enterDownload();
    const auto answers = h.exchange(request(0x0F, words({921600, 0})));
    ASSERT_EQ(answers.size(), 1u) << "the answer still goes out at the old rate";
    EXPECT_EQ(h.chip->romBaud(), 921600u);

    // The host has not switched yet: its bytes are noise to the chip.
    EXPECT_TRUE(h.exchange(request(0x08, syncData())).empty());
    // Switched: understood again.
    h.chip->baudChanged(921600);
    EXPECT_EQ(h.exchange(request(0x08, syncData())).size(), 8u);
    // The chip's answers at 921600 are noise to a host back at 115200.
    h.chip->baudChanged(115200);
    h.take();
    h.chip->baudChanged(921600);
    h.sendFrame(request(0x0A, words({0x40001000})));
    h.chip->baudChanged(115200);
    h.sendFrame(request(0x0A, words({0x40001000})));
    // The first read was sent at the matching rate and answered; the second went out at 115200 to
    // a chip at 921600 and got nothing. That leaves one frame.
    EXPECT_EQ(decode(h.take()).frames.size(), 1u);
}

TEST(SimChipFaults, SilentChipSendsNothing) {
    Scenario s;
    s.faults.silent = true;
    Harness h(s);
    h.classicReset();
    h.sendFrame(request(0x08, syncData()));
    // Looks at the raw bytes, so the boot text has to be missing as well as the answers.
    EXPECT_TRUE(h.take().empty());
}

TEST(SimChipFaults, ChipThatNeedsSeveralResets) {
    Scenario s;
    s.faults.ignoredDownloadResets = 2;
    Harness h(s);
    // With 2 resets ignored, attempts 1 and 2 get no frames and attempt 3 gets 8. The resets are
    // done by hand because enterDownload() resets once and then just repeats SYNC.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        h.classicReset();
        h.take();
        h.sendFrame(request(0x08, syncData()));  // unanswered by a fresh loader too
        h.sendFrame(request(0x08, syncData()));
        const size_t answers = decode(h.take()).frames.size();
        EXPECT_EQ(answers, attempt <= 2 ? 0u : 8u) << "attempt " << attempt;
    }
}

TEST(SimChipFaults, AnswerFaultsHitTheChosenAnswer) {
    const Bytes readMagic = request(0x0A, words({0x40001000}));
    struct Case {
        const char* name;
        AnswerFault fault;
        size_t frames;           // frames decoded from what came back
        bool brokenEscape;
        size_t leadingText;
    };
    // decode() stops at a broken escape, so the corrupted answer yields no frame. The three
    // garbage bytes come before the opening 0xC0 and therefore count as text.
    const Case cases[] = {
        {"drop", fault(0x0A, AnswerFaultKind::Drop), 0, false, 0},
        {"corrupt framing", fault(0x0A, AnswerFaultKind::CorruptFraming), 0, true, 0},
        {"garbage before", garbage(0x0A, {1, 2, 3}), 1, false, 3},
        {"other command untouched", fault(0x09, AnswerFaultKind::Drop), 1, false, 0},
    };
    for (const auto& c : cases) {
        Scenario s;
        s.faults.answers = {c.fault};
        Harness h(s);
        h.enterDownload();
        // Not exchange(), which returns frames alone and would lose the text and the escape flag.
        // Entering download mode sends no command but SYNC, so this is the first 0x0A answer the
        // fault can count.
        h.sendFrame(readMagic);
        const auto out = decode(h.take());
        EXPECT_EQ(out.frames.size(), c.frames) << c.name;
        EXPECT_EQ(out.brokenEscape, c.brokenEscape) << c.name;
        EXPECT_EQ(out.text.size(), c.leadingText) << c.name;
        EXPECT_EQ(h.exchange(readMagic).size(), 1u) << c.name << ": only the first answer is hit";
    }

    Scenario s;
    s.faults.answers = {fault(0x0A, AnswerFaultKind::CorruptPayload, 2)};
    Harness h(s);
    h.enterDownload();
    EXPECT_EQ(get32(h.exchange(readMagic).at(0), 4), 0x00F01D83u);
    // The low byte of the value is inverted, 0x83 to 0x7C, while the framing stays intact. at()
    // throws if no frame came back.
    EXPECT_EQ(get32(h.exchange(readMagic).at(0), 4), 0x00F01D83u ^ 0xFFu) << "second answer corrupted";
}

TEST(SimChipFaults, LateAnswerArrivesAfterItsDelayAndKeepsItsPlace) {
    Scenario s;
    s.faults.answers = {fault(0x0A, AnswerFaultKind::Late)};
    s.faults.answers[0].delayMs = 30;
    Harness h(s);
    h.enterDownload();
    h.sendFrame(request(0x0A, words({0x40001000})));
    h.sendFrame(request(0x08, syncData()));
    EXPECT_TRUE(h.take().empty()) << "nothing overtakes the late answer";
    // An answer here is 8 header bytes and 4 status bytes, 14 with its delimiters. One register
    // answer and eight SYNC answers make 9 * 14 = 126 bytes.
    const size_t expectedBytes = frame(Bytes(12)).size() * 9;  // no specials in these answers
    ASSERT_TRUE(h.waitForBytes(expectedBytes));
    const auto out = decode(h.take());
    ASSERT_EQ(out.frames.size(), 9u);
    // The register answer must come first, although the SYNC answers were ready without a delay.
    EXPECT_EQ(out.frames[0][1], 0x0A);
    EXPECT_EQ(out.frames[1][1], 0x08);
}

TEST(SimChipFaults, VanishCallsTheHookAndSilencesTheLineUntilReconnect) {
    Scenario s;
    s.faults.answers = {fault(0x03, AnswerFaultKind::Vanish, 2)};
    Harness h(s);
    std::mutex m;
    std::condition_variable cv;
    bool vanished = false;
    // The flag is guarded by a mutex and waited for, so the hook may run on another thread than
    // the test.
    h.chip->setVanishHook([&] {
        std::lock_guard lock(m);
        vanished = true;
        cv.notify_all();
    });
    h.enterDownload();
    ASSERT_EQ(h.exchange(request(0x02, words({0x2000, 2, 0x400, 0}))).size(), 1u);
    ASSERT_EQ(h.exchange(dataRequest(0x03, 0, Bytes(0x400, 1))).size(), 1u);
    // The second answer to 0x03 is the one chosen to vanish; the block before it was answered
    // normally.
    EXPECT_TRUE(h.exchange(dataRequest(0x03, 1, Bytes(0x400, 1))).empty());
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return vanished; }));
    }
    EXPECT_TRUE(h.exchange(request(0x08, syncData())).empty());
    h.chip->disconnected();
    // Eight answers to the very first SYNC show that the loader was not restarted, since a fresh
    // one would leave it unanswered.
    EXPECT_EQ(h.exchange(request(0x08, syncData())).size(), 8u) << "a new connection finds the chip as it was";
}

TEST(SimChipPacing, PacedLinkDeliversAnswersLaterButIntact) {
    Scenario s;
    s.pacing.link = true;
    s.pacing.flash = true;
    Harness h(s);
    h.chip->baudChanged(115200);
    h.classicReset();
    h.sendFrame(request(0x08, syncData()));
    h.sendFrame(request(0x08, syncData()));  // the first goes unanswered
    const std::string bootText(chipFacts(ChipKind::Esp32).downloadBootText);
    // Paced bytes trickle in, so taking them now would give a part. The total is the boot text
    // plus 8 answers of 14 bytes each.
    ASSERT_TRUE(h.waitForBytes(bootText.size() + frame(Bytes(12)).size() * 8));
    const auto out = decode(h.take());
    EXPECT_EQ(std::string(out.text.begin(), out.text.end()), bootText);
    EXPECT_EQ(out.frames.size(), 8u);
}

TEST(SimChipInstances, ManyChipsSideBySide) {
    std::vector<std::unique_ptr<Harness>> chips;
    for (int i = 0; i < 16; ++i) {
        // The index wraps around, so chip kinds repeat once the list is used up and chips of one
        // kind can run together.
        Scenario s = forChip(allChipFacts()[size_t(i) % allChipFacts().size()].kind);
        s.flash.size = 1 << 16;
        // Held by pointer because a Harness cannot move: it owns a mutex, and its chip's callback
        // keeps its address.
        chips.push_back(std::make_unique<Harness>(s));
    }
    std::vector<std::thread> threads;
    // The threads keep references into the vector, which must not grow from here on. Each thread
    // uses its own Harness, so the chips have to be independent of one another.
    for (auto& h : chips)
        threads.emplace_back([&h] {
            h->enterDownload();
            for (int i = 0; i < 20; ++i) EXPECT_EQ(h->exchange(request(0x08, syncData())).size(), 8u);
        });
    // Joined before the vector goes, as the threads still use its elements.
    for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace sim::test
