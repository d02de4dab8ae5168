// Byte-level tests of the simulated ROM loader: SLIP frames in, exact answers
// out, for every chip of the family and for the ROM's error answers.
#include <gtest/gtest.h>

#include "tests/sim/chip_harness.h"

namespace sim::test {
namespace {

// Sends hand-built requests to the loader and compares the decoded answers with ones assembled
// here byte by byte. A test first brings its Harness into download mode, mostly with
// enterDownload(), which also uses up the SYNCs a fresh loader leaves unanswered. After that
// exchange() drops older bytes, sends one packet and returns the frames it caused, so an exact
// comparison also catches surplus answers. The parametrised tests run for the rows of kAllChips;
// the others pick the chips whose behaviour differs. The status length matters throughout, because
// it changes both the size of an answer and its length field.
struct ChipCase {
    ChipKind kind;
    uint32_t magic;
    size_t statusLength;
};

// The magic is the word a chip returns for address 0x40001000. The ESP8266 is the one row with 2
// status bytes instead of 4.
const ChipCase kAllChips[] = {
    {ChipKind::Esp8266, 0xFFF0C101, 2},      {ChipKind::Esp32, 0x00F01D83, 4},
    {ChipKind::Esp32S2, 0x000007C6, 4},      {ChipKind::Esp32S3Beta2, 0xEB004136, 4},
    {ChipKind::Esp32S3Beta3, 0x00000009, 4}, {ChipKind::Esp32C3, 0x6921506F, 4},
    {ChipKind::Esp32C6Beta, 0x0DA1806F, 4},
};

// Builds a success answer: direction 1, command, length, value, payload, then zero status bytes.
// The length counts payload and status together, so a 12-byte record with 4 status bytes gives 16.
// Its high byte is fixed at 0, so the two must stay below 256 in total.
Bytes okAnswer(uint8_t command, uint32_t value, size_t statusLength, const Bytes& payload = {}) {
    Bytes a{0x01, command, uint8_t(payload.size() + statusLength), 0};
    put32(a, value);
    a.insert(a.end(), payload.begin(), payload.end());
    a.resize(a.size() + statusLength, 0);
    return a;
}

// The status starts with 1 and the error code. The resize leaves 10 bytes for a 2-byte status and
// adds two zeros for a 4-byte one, making 12.
Bytes errorAnswer(uint8_t command, uint8_t error, size_t statusLength) {
    Bytes a{0x01, command, uint8_t(statusLength), 0, 0, 0, 0, 0, 0x01, error};
    a.resize(8 + statusLength, 0);
    return a;
}

class EveryChip : public ::testing::TestWithParam<ChipCase> {};

// Resets by hand, because enterDownload() would swallow both the boot text and the unanswered SYNC
// that are under test.
TEST_P(EveryChip, LeavesTheFirstSyncAfterAResetUnansweredThenAnswersEightTimes) {
    const auto& c = GetParam();
    Harness h(forChip(c.kind));
    h.classicReset();
    // The boot is still pending after the reset; the first byte of this frame completes it, which
    // puts the boot text ahead of any answer.
    h.sendFrame(request(0x08, syncData()));
    Decoded out = decode(h.take());

    const std::string bootText(chipFacts(c.kind).downloadBootText);
    // Noise is still counted byte for byte. A 0xC0 among it would look like the start of a frame
    // to decode() and make the text too short, so the size check rules that out as well.
    if (c.kind == ChipKind::Esp8266) {
        // Its ROM prints at 74880 baud (26 MHz crystal): noise at 115200.
        EXPECT_EQ(out.text.size(), bootText.size());
        EXPECT_NE(std::string(out.text.begin(), out.text.end()), bootText);
    } else {
        EXPECT_EQ(std::string(out.text.begin(), out.text.end()), bootText) << "the boot text comes first";
    }
    EXPECT_TRUE(out.frames.empty()) << "the first SYNC after a reset goes unanswered";

    h.sendFrame(request(0x08, syncData()));
    out = decode(h.take());
    ASSERT_EQ(out.frames.size(), 8u) << "the host's next try is answered";
    bool allValuesZero = true;
    for (const auto& f : out.frames) {
        // The value field varies between real chips; only "not all zero"
        // (a ROM, not the flasher stub) is what a host may rely on.
        ASSERT_EQ(f.size(), 8 + c.statusLength);
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{0x01, 0x08, uint8_t(c.statusLength), 0}));
        EXPECT_EQ(Bytes(f.begin() + 8, f.end()), Bytes(c.statusLength, 0)) << "success";
        // Stays true just as long as every value so far was zero; one non-zero value among the
        // eight answers is enough.
        allValuesZero = allValuesZero && get32(f, 4) == 0;
    }
    EXPECT_FALSE(allValuesZero);

    // The single expected frame shows that the eight SYNC answers left nothing behind to be
    // mistaken for this one.
    EXPECT_EQ(h.exchange(request(0x0A, words({0x40001000}))),
              std::vector<Bytes>{okAnswer(0x0A, c.magic, c.statusLength)});
}

TEST_P(EveryChip, WritesAndReadsBackARegisterWithAMask) {
    const auto& c = GetParam();
    Harness h(forChip(c.kind));
    h.enterDownload();
    const uint32_t ram = 0x3FFE8000;
    // The value is 0 on the ESP8266 too, although it echoes the last word read, because nothing
    // has been read since the reset.
    EXPECT_EQ(h.exchange(request(0x09, words({ram, 0x12345678, 0xFFFFFFFF, 0}))),
              std::vector<Bytes>{okAnswer(0x09, 0, c.statusLength)});
    // The mask lets through bits 8 to 15 alone, so 0x12345678 keeps its other three bytes and 0x56
    // becomes 0xAB: 0x1234AB78.
    EXPECT_EQ(h.exchange(request(0x09, words({ram, 0x0000AB00, 0x0000FF00, 0}))),
              std::vector<Bytes>{okAnswer(0x09, 0, c.statusLength)});
    EXPECT_EQ(h.exchange(request(0x0A, words({ram}))), std::vector<Bytes>{okAnswer(0x0A, 0x1234AB78, c.statusLength)});
}

TEST_P(EveryChip, RefusesStubOnlyCommandsAndUnknownCodesWithTheUnsupportedAnswer) {
    const auto& c = GetParam();
    Harness h(forChip(c.kind));
    h.enterDownload();
    // One Harness serves all five codes, so a refusal must also leave the loader ready for the
    // next request.
    for (uint8_t command : {uint8_t(0xD0), uint8_t(0xD1), uint8_t(0xD2), uint8_t(0xD3), uint8_t(0x55)}) {
        EXPECT_EQ(h.exchange(request(command, {})),
                  std::vector<Bytes>{errorAnswer(0x00, 0x05, c.statusLength)})
            << "command " << int(command);
    }
}

// GoogleTest accepts letters, digits and underscores in these names and wants them distinct, so
// each optionName has to meet that.
INSTANTIATE_TEST_SUITE_P(SimChip, EveryChip, ::testing::ValuesIn(kAllChips), [](const auto& p) {
    std::string name(chipFacts(p.param.kind).optionName);
    return name;
});

// Commands a ROM lacks get the unsupported answer (error code 5 under a
// command code the host did not send).
TEST(SimChipRom, CommandsMissingFromARomAreRefused) {
    // The command is repeated beside the packet for the failure message; the packet is what gets
    // sent.
    struct Case {
        ChipKind kind;
        uint8_t command;
        Bytes packet;
        bool supported;
    };
    const Case cases[] = {
        {ChipKind::Esp8266, 0x0F, request(0x0F, words({921600, 0})), false},            // no baud change in the ESP8266 ROM
        {ChipKind::Esp8266, 0x10, request(0x10, words({0x1000, 1, 0x400, 0})), false},  // no compressed flash
        {ChipKind::Esp8266, 0x13, request(0x13, words({0, 16, 0, 0})), false},          // no MD5
        {ChipKind::Esp8266, 0x0E, request(0x0E, words({0, 16})), false},                // no slow read
        {ChipKind::Esp32, 0x14, request(0x14, Bytes{}), false},                              // no security info on the ESP32 ROM
        {ChipKind::Esp32S2, 0x14, request(0x14, Bytes{}), true},
        {ChipKind::Esp32, 0x0F, request(0x0F, words({230400, 0})), true},
        {ChipKind::Esp32C3, 0x13, request(0x13, words({0, 16, 0, 0})), true},
        {ChipKind::Esp32, 0xD4, dataRequest(0xD4, 0, Bytes(4, 0)), true},  // encrypted data: ESP32 and S3 betas
        {ChipKind::Esp32S3Beta3, 0xD4, dataRequest(0xD4, 0, Bytes(4, 0)), true},
        {ChipKind::Esp32S2, 0xD4, dataRequest(0xD4, 0, Bytes(4, 0)), false},  // asked for in flash begin instead
    };
    for (const auto& c : cases) {
        Harness h(forChip(c.kind));
        h.enterDownload();
        const auto answers = h.exchange(c.packet);
        ASSERT_EQ(answers.size(), 1u);
        // Code 0 and error 5 must come together. A supported command may still fail in its own
        // way, as 0xD4 can here without a flash begin before it, and error 5 under the command's
        // own code means a malformed request. The size check above protects the indexing.
        const bool refused = answers[0][1] == 0x00 && answers[0][8] == 0x01 && answers[0][9] == 0x05;
        EXPECT_EQ(refused, !c.supported) << chipFacts(c.kind).name << " command " << int(c.command);
    }
}

// How many SYNCs a fresh loader leaves unanswered, after each kind of reset
// into it: the board's reset and the loader's own reboot (FLASH_END).
TEST(SimChipSync, TheFirstSyncsAfterEveryResetIntoTheLoaderGoUnanswered) {
    for (unsigned unanswered : {0u, 1u, 3u}) {
        Scenario s;
        s.unansweredSyncs = unanswered;
        Harness h(s);
        // Sends one SYNC more than should go unanswered and notes the number of frames for each.
        // With 3 unanswered the result is {0, 0, 0, 8}.
        auto answersPerTry = [&] {
            std::vector<size_t> counts;
            for (unsigned i = 0; i <= unanswered; ++i) counts.push_back(h.exchange(request(0x08, syncData())).size());
            return counts;
        };
        std::vector<size_t> expected(unanswered, 0);
        expected.push_back(8);

        h.classicReset();
        // A zero byte completes the boot without counting as a SYNC. enterDownload() would repeat
        // SYNC until it was answered and so hide the count.
        h.settle();
        EXPECT_EQ(answersPerTry(), expected) << unanswered << " unanswered, after the board's reset";
        EXPECT_EQ(h.exchange(request(0x08, syncData())).size(), 8u) << "later SYNCs are answered";

        // This command must still be answered, once, before the loader restarts. No settle()
        // follows, since the first byte of the next frame would complete a boot still pending.
        ASSERT_EQ(h.exchange(request(0x04, words({0}))).size(), 1u);  // FLASH_END: reboot into the loader
        EXPECT_EQ(answersPerTry(), expected) << unanswered << " unanswered, after the loader's reboot";
    }
}

TEST(SimChipSync, TheSyncAnswerValueIsTheScenarios) {
    Scenario s;
    s.syncAnswerValue = 0x55552007;  // seen on a real chip
    Harness h(s);
    h.enterDownload();
    const auto answers = h.exchange(request(0x08, syncData()));
    ASSERT_EQ(answers.size(), 8u);
    // All eight answers must carry the value, low byte first at offset 4; the test over every chip
    // asks merely for one that is not zero.
    for (const auto& a : answers) EXPECT_EQ(get32(a, 4), 0x55552007u);
}

// The ESP8266 ROM puts its last register read into WRITE_REG's value field;
// the other ROMs answer 0.
TEST(SimChipRom, WriteRegisterAnswerValue) {
    const uint32_t ram = 0x3FFE8000;
    for (const auto& [kind, echoes] : {std::pair{ChipKind::Esp8266, true}, std::pair{ChipKind::Esp32, false},
                                       std::pair{ChipKind::Esp32C3, false}}) {
        Harness h(forChip(kind));
        h.enterDownload();
        // Writes a word and returns the answer's value field. ASSERT cannot be used in a lambda
        // that returns a value, so a missing answer gives 0xDEADBEEF, which no caller expects,
        // rather than an access past the end.
        auto writeValue = [&](uint32_t value) {
            const auto answers = h.exchange(request(0x09, words({ram, value, 0xFFFFFFFF, 0})));
            EXPECT_EQ(answers.size(), 1u);
            return answers.empty() ? 0xDEADBEEF : get32(answers[0], 4);
        };
        const std::string name(chipFacts(kind).name);
        EXPECT_EQ(writeValue(1), 0u) << name << ": nothing read since the reset";
        h.exchange(request(0x0A, words({0x40001000})));
        // This and the next write store different words yet expect the same value, which shows
        // that the echo follows reads and not written data.
        EXPECT_EQ(writeValue(0x12345678), echoes ? chipFacts(kind).detectMagic : 0u) << name;
        EXPECT_EQ(writeValue(0x9ABCDEF0), echoes ? chipFacts(kind).detectMagic : 0u) << name << ": a write reads nothing";
        // The RAM word now holds 0x9ABCDEF0 from the write before, so this read makes it the word
        // to be echoed.
        h.exchange(request(0x0A, words({ram})));
        EXPECT_EQ(writeValue(2), echoes ? 0x9ABCDEF0u : 0u) << name;
    }
}

TEST(SimChipRom, MalformedRequestsGetErrorAnswersUnderTheirOwnCode) {
    Harness h;  // ESP32: 4 status bytes
    h.enterDownload();
    struct Case {
        const char* what;
        Bytes packet;
        Bytes answer;
    };
    Bytes badChecksum = dataRequest(0x07, 0, Bytes(16, 0xAA));
    // Flips one bit in the low byte of the checksum field and leaves the data alone, so nothing
    // but the checksum is wrong.
    badChecksum[4] ^= 0x01;
    Bytes wrongLengthField = request(0x0A, words({0x40001000}));
    // The header now claims 8 data bytes while 4 follow.
    wrongLengthField[2] = 8;
    // The expected answers keep the command code that was sent, unlike those for unsupported
    // commands. Error 5 stands for a request of the wrong shape, 7 for a wrong checksum and 6 for
    // data out of sequence.
    const Case cases[] = {
        {"short packet", {0x00, 0x0A, 0x04, 0x00}, errorAnswer(0x0A, 0x05, 4)},
        {"length field disagrees", wrongLengthField, errorAnswer(0x0A, 0x05, 4)},
        {"read register with 8 bytes", request(0x0A, words({0x40001000, 0})), errorAnswer(0x0A, 0x05, 4)},
        {"bad data checksum", badChecksum, errorAnswer(0x07, 0x07, 4)},
        {"sync with a wrong pattern", request(0x08, Bytes(36, 0x55)), errorAnswer(0x08, 0x05, 4)},
        {"flash data before flash begin", dataRequest(0x03, 0, Bytes(16, 1)), errorAnswer(0x03, 0x06, 4)},
        {"flash begin with five words on the ESP32", request(0x02, words({0x1000, 1, 0x400, 0, 0})),
         errorAnswer(0x02, 0x05, 4)},
    };
    // The rows share one loader, so each error must leave it able to handle the next packet.
    for (const auto& c : cases) EXPECT_EQ(h.exchange(c.packet), std::vector<Bytes>{c.answer}) << c.what;

    // Requests that are not requests are ignored, and the loader carries on.
    EXPECT_TRUE(h.exchange({0x01, 0x0A, 0, 0, 0, 0, 0, 0}).empty()) << "an answer echoed back";
    EXPECT_TRUE(h.exchange({0x00}).empty()) << "a one-byte packet";
    // Silence alone could also mean a loader that has stopped, so one good request proves that it
    // still runs.
    EXPECT_EQ(h.exchange(request(0x0A, words({0x40001000}))).size(), 1u);
}

TEST(SimChipRom, FramingNoiseIsIgnoredAndBrokenFramesAreDropped) {
    Harness h;
    h.enterDownload();
    Bytes wire{'n', 'o', 'i', 's', 'e'};                         // outside a frame: ignored
    wire.insert(wire.end(), {0xC0, 0x00, 0x0A, 0xDB, 0x01, 0xC0});  // broken escape: dropped
    const Bytes good = frame(request(0x0A, words({0x40001000})));
    wire.insert(wire.end(), good.begin(), good.end());
    // Noise, broken frame and good frame go out in one piece, so the chip has to recover within
    // the same chunk.
    h.send(wire);
    const auto out = decode(h.take());
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_EQ(get32(out.frames[0], 4), 0x00F01D83u);
}

TEST(SimChipRom, EscapedBytesInsideFramesAreDecoded) {
    Harness h;
    h.enterDownload();
    // A register write whose value holds both SLIP specials.
    EXPECT_EQ(h.exchange(request(0x09, words({0x3FFE8000, 0xC0DBC0DB, 0xFFFFFFFF, 0}))).size(), 1u);
    // The value travels as DB C0 DB C0, every byte a special, so it takes 8 bytes on the wire
    // instead of 4. The write tests the chip's decoding and this read its encoding.
    const auto answers = h.exchange(request(0x0A, words({0x3FFE8000})));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(get32(answers[0], 4), 0xC0DBC0DBu);
}

TEST(SimChipRom, SecureDownloadModeRefusesRegisterAccessButStillSyncs) {
    Scenario s = forChip(ChipKind::Esp32S2);
    s.secureDownloadMode = true;
    Harness h(s);
    h.enterDownload();
    EXPECT_EQ(h.exchange(request(0x08, syncData())).size(), 8u);
    EXPECT_EQ(h.exchange(request(0x0A, words({0x40001000}))), std::vector<Bytes>{errorAnswer(0x00, 0x05, 4)});
    EXPECT_EQ(h.exchange(request(0x09, words({0x3FFE8000, 1, 0xFFFFFFFF, 0}))),
              std::vector<Bytes>{errorAnswer(0x00, 0x05, 4)});
    // Security info says so, in the 12-byte record.
    Bytes record = words({1u << 2});
    // The flags word is 04 00 00 00, and eight zero bytes fill the record up to 12.
    record.resize(12, 0);
    EXPECT_EQ(h.exchange(request(0x14, {})), std::vector<Bytes>{okAnswer(0x14, 0, 4, record)});
}

TEST(SimChipRom, SecurityInfoCarriesTheScenarioRecord) {
    Scenario s = forChip(ChipKind::Esp32C3);
    s.security.flags = 0x1;
    s.security.flashCryptCnt = 0x7;
    s.security.keyPurposes = {4, 0, 0, 0, 0, 0, 12};
    Harness h(s);
    h.enterDownload();
    // Four bytes of flags, low byte first, one byte for flashCryptCnt and seven key purposes make
    // up the 12 bytes.
    const Bytes record{0x01, 0, 0, 0, 0x07, 4, 0, 0, 0, 0, 0, 12};
    EXPECT_EQ(h.exchange(request(0x14, {})), std::vector<Bytes>{okAnswer(0x14, 0, 4, record)});
}

TEST(SimChipRom, SpiAttachAndParametersAreAcceptedInTheRomLayout) {
    Harness h;
    h.enterDownload();
    EXPECT_EQ(h.exchange(request(0x0D, words({0, 0}))), std::vector<Bytes>{okAnswer(0x0D, 0, 4)});
    // One word is half the data this ROM expects; the command is known, so the error comes under
    // its own code.
    EXPECT_EQ(h.exchange(request(0x0D, words({0}))), std::vector<Bytes>{errorAnswer(0x0D, 0x05, 4)})
        << "a ROM takes the pin word and four zero bytes";
    EXPECT_EQ(h.exchange(request(0x0B, words({0, 4 << 20, 0x10000, 0x1000, 0x100, 0xFFFF}))),
              std::vector<Bytes>{okAnswer(0x0B, 0, 4)});
}

TEST(SimChipRom, RamDownloadStoresBlocksAndTheJumpEndsTheLoader) {
    Harness h;
    h.enterDownload();
    const Bytes block0(0x1800, 0x11), block1(0x10, 0x22);
    // Announces 0x1810 bytes in 2 blocks of at most 0x1800, starting at 0x400BE000. The last block
    // is the remaining 0x10 bytes.
    EXPECT_EQ(h.exchange(request(0x05, words({0x1810, 2, 0x1800, 0x400BE000}))),
              std::vector<Bytes>{okAnswer(0x05, 0, 4)});
    EXPECT_EQ(h.exchange(dataRequest(0x07, 0, block0)), std::vector<Bytes>{okAnswer(0x07, 0, 4)});
    // Number 2 arrives while 1 is due. The refusal must not end the download, because block 1 is
    // accepted right after it.
    EXPECT_EQ(h.exchange(dataRequest(0x07, 2, block1)), std::vector<Bytes>{errorAnswer(0x07, 0x06, 4)})
        << "blocks come in order";
    EXPECT_EQ(h.exchange(dataRequest(0x07, 1, block1)), std::vector<Bytes>{okAnswer(0x07, 0, 4)});
    // Block 1 starts one full block size after the base: 0x400BE000 + 0x1800 = 0x400BF800.
    EXPECT_EQ(h.chip->readWord(0x400BF800), 0x22222222u);

    EXPECT_EQ(h.exchange(request(0x06, words({1, 0}))), std::vector<Bytes>{okAnswer(0x06, 0, 4)})
        << "without an entry point the loader stays";
    EXPECT_EQ(h.chip->mode(), ChipMode::Download);
    // The jump is acknowledged while the loader can still speak; after that the mode changes and
    // SYNC gets no reply.
    EXPECT_EQ(h.exchange(request(0x06, words({0, 0x400BE5AC}))), std::vector<Bytes>{okAnswer(0x06, 0, 4)});
    EXPECT_EQ(h.chip->mode(), ChipMode::RamCode);
    EXPECT_EQ(h.chip->ramEntry(), 0x400BE5ACu);
    EXPECT_TRUE(h.exchange(request(0x08, syncData())).empty()) << "the ROM loader has left";
    // The refused block must leave no segment behind, so two remain.
    ASSERT_EQ(h.chip->ramSegments().size(), 2u);
    EXPECT_EQ(h.chip->ramSegments()[1].address, 0x400BF800u);
}

}  // namespace
}  // namespace sim::test
