// Burning eFuses with romwick over rfc2217:// against the simulated chip, as
// against a board: a field that fits, single bits, a write-protected field,
// an ESP32 key under the 3/4 coding scheme, read protection, block 0 of the
// newer chips, and romsim keeping what was burned in its eFuse file. What
// the chip holds afterwards is taken from the simulated chip's own eFuse
// words, not from romwick.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/common/child_process.h"
#include "fixture.h"
#include "sim/chip/chip.h"
#include "sim/chip/efuse_file.h"
#include "sim/line/line_server.h"

namespace {

using efuse::test::runRomwick;

// The chip's boot window runs in real time, so the reset steps keep a real
// (short) wait; long waits are shortened.
class ShortWaitClock final : public support::Clock {
public:
    // The steady clock does not jump when the system time is set, so differences between two calls
    // are true durations in seconds.
    double now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override {
        // A wait of 0.05 s is kept in full, one of 5 s becomes 0.1 s. As now() follows real time,
        // it too moves on by about 0.1 s and not by 5.
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 0.1)));
    }
};

// The global options have to stand before the command, so args starts with the command's name.
// --do-not-confirm takes the place of typing "BURN", as these runs are given no standard input.
efuse::test::RunResult romwick(const std::string& url, const std::string& chip, std::vector<std::string> args) {
    std::vector<std::string> argv = {"--chip", chip, "--port", url, "--do-not-confirm"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runRomwick(argv, std::nullopt, {}, std::make_shared<ShortWaitClock>());
}

// What romwick printed after its version line, without the last line end.
std::string printed(const efuse::test::RunResult& run) {
    const std::string version = "romwick v3.1\n";
    const auto at = run.out.find(version);
    // The whole output is returned behind a marker, so a comparison in a test fails and shows what
    // was printed instead.
    if (at == std::string::npos) return "(no version line) " + run.out;
    std::string out = run.out.substr(at + version.size());
    if (out.ends_with("\n")) out.pop_back();
    return out;
}

// The bytes 7 and 48 become "07 30", the form in which get_field prints a key block.
std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t b : bytes) text += fmt::format("{}{:02x}", text.empty() ? "" : " ", b);
    return text;
}

// The lowest byte comes first: 01 02 03 04 05 becomes 0x04030201 and 0x00000005. A last word that
// is not full is padded with zeros.
std::vector<uint32_t> wordsOf(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> words((bytes.size() + 3) / 4, 0);
    for (size_t i = 0; i < bytes.size(); ++i) words[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
    return words;
}

// Each test calls start() before anything else, as run() and block() use the server and chip made
// there. Commands go through the server's URL, while block() asks the chip object directly, so a
// wrong read in romwick cannot hide a wrong burn.
class BurnOnSimulatedChip : public ::testing::Test {
protected:
    void start(sim::Scenario scenario) {
        // The old server goes before the chip is replaced, so a test may call start() again for
        // another chip, as the loop over the newer chips does.
        server_.reset();
        chip_ = std::make_shared<sim::Chip>(std::move(scenario));
        server_ = std::make_unique<sim::LineServer>(chip_);
    }
    efuse::test::RunResult run(std::vector<std::string> args, const std::string& chip = "esp32") {
        auto result = romwick(server_->url(), chip, std::move(args));
        // The server may notice the closed connection a little after romwick returns. Waiting up
        // to 200 * 5 ms = 1 s lets it do so before the next run connects or a test looks at the
        // chip.
        for (int i = 0; i < 200 && server_->clientConnected(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return result;
    }
    // The status is not looked at: a failed read returns its error text, which then shows up in
    // the caller's comparison.
    std::string field(const std::string& name, const std::string& chip = "esp32") {
        return printed(run({"get_field", name}, chip));
    }
    std::vector<uint32_t> block(size_t index) {
        std::vector<uint32_t> words;
        for (size_t w = 0; w < chip_->facts().efuse.blocks[index].words; ++w)
            words.push_back(chip_->efuseWord(index, w));
        return words;
    }
    std::string keyFile(const std::vector<uint8_t>& bytes) {
        // The running number gives each key its own file, so a second key in a test does not
        // overwrite the first.
        const auto path = (dir_ / fmt::format("key{}.bin", keys_++)).string();
        efuse::test::writeBytes(path, bytes);
        return path;
    }
    // Values wrap at 256: seed 7 gives 7, 48, 89 and so on, with 7 + 41 * 7 = 294 stored as 38. As
    // 41 is odd, no value repeats within 256 bytes, so swapped or shifted bytes show up in a
    // comparison.
    static std::vector<uint8_t> keyBytes(size_t n, uint8_t seed) {
        std::vector<uint8_t> key;
        for (size_t i = 0; i < n; ++i) key.push_back(uint8_t(seed + 41 * i));
        return key;
    }

    // Declared before server_, and so destroyed after it.
    std::shared_ptr<sim::Chip> chip_;
    std::unique_ptr<sim::LineServer> server_;
    tests::TempFolder dir_{"efuse-test"};
    int keys_ = 0;
};

TEST_F(BurnOnSimulatedChip, FieldsAndBitsThatFitAreBurnedAndReadBack) {
    start(sim::Scenario{});
    const auto block0 = block(0);
    // The bit has to start clear, or finding it set later would prove nothing.
    ASSERT_EQ((block0[5] >> 20) & 1, 0u);

    auto burned = run({"burn_efuse", "CHIP_VER_REV2", "1", "MAC_VERSION", "0x5"});
    ASSERT_EQ(burned.status, 0) << burned.out << burned.err;
    EXPECT_NE(burned.out.find("Burned and verified.\n"), std::string::npos) << burned.out;
    // Comparing the whole word also shows that no neighbouring bit was burned.
    EXPECT_EQ(block(0)[5], block0[5] | 1u << 20);
    // MAC_VERSION starts at bit 24 of word 5, so the value 5 makes the word 0x05000000.
    EXPECT_EQ(block(3)[5], 5u << 24);
    EXPECT_EQ(field("CHIP_VER_REV2"), "True");
    EXPECT_EQ(field("MAC_VERSION"), "5");
    auto summary = run({"summary", "--format", "json"});
    ASSERT_EQ(summary.status, 0) << summary.out;
    const auto json = nlohmann::json::parse(printed(summary));
    EXPECT_TRUE(json["CHIP_VER_REV2"]["value"].get<bool>());
    EXPECT_EQ(json["MAC_VERSION"]["value"].get<uint64_t>(), 5u);

    auto bits = run({"burn_bit", "BLOCK3", "0", "255"});
    ASSERT_EQ(bits.status, 0) << bits.out;
    // Bit 0 is the lowest bit of word 0, and bit 255 = 7 * 32 + 31 the highest of word 7. The 5
    // burned earlier has to survive in word 5.
    EXPECT_EQ(block(3), (std::vector<uint32_t>{1, 0, 0, 0, 0, 5u << 24, 0, 0x80000000}));
    const auto dumped = run({"dump"});
    EXPECT_NE(dumped.out.find("0x3ff5a078: 00000001 00000000 00000000 00000000 00000000 05000000 00000000 80000000\n"),
              std::string::npos)
        << dumped.out;

    // Set bits stay set: a value that would clear one is refused, and the chip keeps its bits.
    auto clearing = run({"burn_efuse", "MAC_VERSION", "2"});
    // The field holds 5 (binary 101) and 2 is binary 010, so bits 0 and 2 would have to go back to
    // zero, which an eFuse cannot do.
    EXPECT_EQ(clearing.status, 2);
    EXPECT_NE(clearing.out.find("would need bits cleared"), std::string::npos) << clearing.out;
    EXPECT_EQ(block(3)[5], 5u << 24);
}

TEST_F(BurnOnSimulatedChip, AWriteProtectedFieldIsRefusedAndUntouched) {
    start(sim::Scenario{});
    auto protect = run({"write_protect_efuse", "CHIP_VER_REV2"});
    ASSERT_EQ(protect.status, 0) << protect.out;
    EXPECT_EQ(block(0)[0], 1u << 3) << "WR_DIS bit 3";
    const auto before = block(0);
    // The same bit is tried by two ways, since 180 = 5 * 32 + 20 is the place of CHIP_VER_REV2 in
    // block 0. The protection has to hold for a bare bit number as well as for the field's name.
    for (auto args : {std::vector<std::string>{"burn_efuse", "CHIP_VER_REV2", "1"},
                      std::vector<std::string>{"burn_bit", "BLOCK0", "180"}}) {
        auto refused = run(args);
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.out.find("write-protected"), std::string::npos) << refused.out;
    }
    // The whole block is compared, so a refused run may not have burned anything else in block 0
    // either.
    EXPECT_EQ(block(0), before);
    EXPECT_EQ(field("CHIP_VER_REV2"), "False");
}

TEST_F(BurnOnSimulatedChip, AnEsp32KeyUnderTheThreeQuartersSchemeReadsBackDecoded) {
    sim::Scenario scenario;
    scenario.efuse.codingScheme = 1;
    start(scenario);
    // Under this scheme a block of 32 bytes carries 24 bytes of key, three quarters of it.
    const auto key = keyBytes(24, 7);
    auto burned = run({"burn_key", "BLOCK1", keyFile(key), "--no-protect-key"});
    ASSERT_EQ(burned.status, 0) << burned.out << burned.err;
    auto expected = wordsOf(key);
    // 24 bytes fill six words, but the block is read as eight, so the last two are expected to be
    // zero.
    expected.resize(8, 0);
    EXPECT_EQ(block(1), expected) << "the 24 key bytes in words 0-5";
    EXPECT_EQ(field("BLOCK1"), hexBytes(key));
    EXPECT_EQ(chip_->readWord(0x3FF5A11C), 0u) << "no decoding warnings";

    // A full-length key does not fit a 3/4-coded block.
    auto tooLong = run({"burn_key", "BLOCK3", keyFile(keyBytes(32, 1))});
    EXPECT_EQ(tooLong.status, 2);
    // The refusal has to come before the first burn: a key written in part could not be taken
    // back.
    EXPECT_EQ(block(3), std::vector<uint32_t>(8, 0));
}

TEST_F(BurnOnSimulatedChip, AProtectedKeyIsHiddenFromReadsButKeptInTheChip) {
    start(sim::Scenario{});
    const auto key = keyBytes(32, 3);
    // Without --no-protect-key the command also protects the key, which is why block 0 changes
    // along with block 2.
    auto burned = run({"burn_key", "BLOCK2", keyFile(key)});
    ASSERT_EQ(burned.status, 0) << burned.out << burned.err;
    // RD_DIS starts at bit 16 of this word, so its bit 1 is bit 17. The word becomes 0x20100, with
    // no other protection bit set.
    EXPECT_EQ(block(0)[0], (1u << 8) | (1u << 17)) << "WR_DIS bit 8, RD_DIS bit 1";
    // The chip still holds the key, so the hidden field and the zeros in the dump below come from
    // the protection and not from a failed burn.
    EXPECT_EQ(block(2), wordsOf(key));
    EXPECT_EQ(field("BLOCK2"), "?? (read-protected)");
    const auto dumped = run({"dump"});
    EXPECT_NE(dumped.out.find("0x3ff5a058: 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000\n"),
              std::string::npos)
        << dumped.out;

    // Read protection of a block that holds data, on its own.
    ASSERT_EQ(run({"burn_efuse", "MAC_VERSION", "9"}).status, 0);
    // The data has to be burned before this step, so that there is something to hide. One
    // protection covers the block, and MAC_VERSION, a field inside it, becomes unreadable with it.
    auto hide = run({"read_protect_efuse", "BLOCK3"});
    ASSERT_EQ(hide.status, 0) << hide.out;
    EXPECT_EQ(field("MAC_VERSION"), "?? (read-protected)");
    EXPECT_EQ(block(3)[5], 9u << 24);
}

TEST_F(BurnOnSimulatedChip, NewerChipsBurnBlockZero) {
    struct Case {
        sim::ChipKind kind;
        const char* option;
    };
    // The four chips share one set of expectations: both fields are looked for at the same word
    // and bit on each of them.
    const Case cases[] = {{sim::ChipKind::Esp32S2, "esp32s2"},
                          {sim::ChipKind::Esp32S3Beta2, "esp32s3beta2"},
                          {sim::ChipKind::Esp32S3Beta3, "esp32s3beta3"},
                          {sim::ChipKind::Esp32C3, "esp32c3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        sim::Scenario scenario;
        scenario.chip = c.kind;
        // A fresh chip on each pass, so bits burned on the previous one cannot satisfy the checks.
        start(scenario);
        const auto before = block(0);
        auto burned = run({"burn_efuse", "KEY_PURPOSE_1", "4", "SECURE_BOOT_EN", "1"}, c.option);
        ASSERT_EQ(burned.status, 0) << burned.out << burned.err;
        auto expected = before;
        // The new bits are added to what the block held at the start: 4 << 28 is 0x40000000 in
        // word 2. Words without a burned field must stay equal.
        expected[2] |= 4u << 28;
        expected[3] |= 1u << 20;
        EXPECT_EQ(block(0), expected);
        EXPECT_EQ(field("KEY_PURPOSE_1", c.option), "4");
        EXPECT_EQ(field("SECURE_BOOT_EN", c.option), "True");

        // KEY_PURPOSE_1 write-protected (WR_DIS bit 9): refused, and the chip keeps its bits.
        ASSERT_EQ(run({"write_protect_efuse", "KEY_PURPOSE_1"}, c.option).status, 0);
        EXPECT_EQ(block(0)[0], 1u << 9);
        // Going from 4 (binary 100) to 5 (101) only sets a bit, so the rule against clearing bits
        // does not apply and the refusal must come from the write protection.
        auto refused = run({"burn_efuse", "KEY_PURPOSE_1", "5"}, c.option);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(block(0)[2], expected[2]);
    }
}

// ---- romsim keeping what was burned ----------------------------------------

// romsim with its standard output and error on one pipe.
struct RomsimProcess : tests::ChildProcess {
    explicit RomsimProcess(std::vector<std::string> args)
        : ChildProcess(TOVIK_ROMSIM_PROGRAM, std::move(args), /*mergeErr=*/true) {}
    // Stops it as Ctrl-C would; gives its exit status and the rest of its output.
    std::pair<int, std::string> stop() {
        // The order matters: the signal ends the program, wait() collects its status, and the
        // output is then complete, with the closing line about the eFuse file that the tests look
        // for.
        signal(SIGINT);
        const int status = wait();
        return {status, allOut()};
    }
};

TEST(RomsimEfuseFile, BurnedEfusesAreSavedAndTheNextRomsimStartsFromThem) {
    tests::TempFolder dir("efuse-test");
    const std::string file = (dir / "board.efuse").string();
    // One line gives block, word and value. 0x8000 is bit 15 of word 3, a bit that the burn below
    // does not touch, so it shows whether the file's own content survives the save.
    std::ofstream(file) << "0 3 0x8000   # revision bit 0\n";
    {
        RomsimProcess romsim({"--efuse-file", file, "--efuse-file-writeback"});
        const std::string url = romsim.url();
        ASSERT_FALSE(url.empty());
        auto burned = romwick(url, "esp32", {"burn_efuse", "CHIP_VER_REV2", "1"});
        ASSERT_EQ(burned.status, 0) << burned.out << burned.err;
        // The save is reported at the end of the session, so romsim has to be stopped before the
        // file is read.
        const auto [status, out] = romsim.stop();
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("eFuses saved to " + file + "\n"), std::string::npos) << out;
    }
    const auto words = sim::readEfuseFile(file, sim::chipFacts(sim::ChipKind::Esp32));
    // 7 words in block 0 and 3 * 8 in blocks 1-3 make 31: the save writes out zero words too,
    // although the file started with a single line.
    EXPECT_EQ(words.size(), 31u) << "every word of blocks 0-3";
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> byPlace;
    // Looking words up by block and number keeps the checks free of the order in the file. A place
    // that is absent would read as 0 and fail them.
    for (const auto& word : words) byPlace[{word.block, word.word}] = word.value;
    const uint32_t word3 = byPlace[{0, 3}], word5 = byPlace[{0, 5}];
    EXPECT_EQ(word3, 0x8000u) << "the file's own word";
    // The mask limits the check to bit 20, leaving the other bits of word 5 open.
    EXPECT_EQ(word5 & (1u << 20), 1u << 20) << "the burned bit";

    // The next romsim with the file has the bit; a session that burns nothing leaves the file alone.
    const auto saved = efuse::test::readBytes(file);
    RomsimProcess again({"--efuse-file", file, "--efuse-file-writeback"});
    const std::string url = again.url();
    ASSERT_FALSE(url.empty());
    // A new process with a new chip: the bit can have come from nowhere but the file.
    EXPECT_EQ(printed(romwick(url, "esp32", {"get_field", "CHIP_VER_REV2"})), "True");
    const auto [status, out] = again.stop();
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("No eFuses were burned; " + file + " is left as it was\n"), std::string::npos) << out;
    EXPECT_EQ(efuse::test::readBytes(file), saved);
}

TEST(RomsimEfuseFile, AMissingFileIsCreatedAndOneThatCannotBeWrittenIsAnError) {
    tests::TempFolder dir("efuse-test");
    // The folder "new" does not exist yet, so the save has to make it as well as the file.
    const std::string fresh = (dir / "new" / "chip.efuse").string();
    std::ofstream(dir / "plain") << "x";
    const std::string blocked = (dir / "plain" / "chip.efuse").string();  // below a file: cannot exist
    struct Case {
        std::string file;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {fresh, 0, "eFuses saved to " + fresh},
        {blocked, 1, "eFuse file not saved: Cannot write output file '" + blocked + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        RomsimProcess romsim({"--chip", "esp32c3", "--efuse-file", c.file, "--efuse-file-writeback"});
        const std::string url = romsim.url();
        ASSERT_FALSE(url.empty());
        // The burn succeeds in both cases, even where the file cannot be written. The difference
        // shows at the end, in romsim's exit status and last message.
        ASSERT_EQ(romwick(url, "esp32c3", {"burn_efuse", "DIS_PAD_JTAG", "1"}).status, 0);
        const auto [status, out] = romsim.stop();
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    const auto words = sim::readEfuseFile(fresh, sim::chipFacts(sim::ChipKind::Esp32C3));
    // On this chip blocks 0 and 1 have 6 words each and the other nine have 8, which makes 84
    // words.
    EXPECT_EQ(words.size(), 6u + 6u + 9u * 8u);
    EXPECT_FALSE(std::filesystem::exists(blocked));
}

}  // namespace
