// Reading eFuses from the simulated chip over rfc2217://, as from a board:
// romwick's dump and summary on every supported chip with known eFuse words,
// CHIP_VER_REV2 through get_esp/get_efuses with detection, the reads that
// takes, an ESP8266 refused by get_efuses, and help that contacts no chip.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "efuse/romwick.h"
#include "fixture.h"
#include "sim/chip/chip.h"
#include "sim/line/line_server.h"
#include "tests/sim/reference_crc8.h"

namespace {

using efuse::test::runRomwick;

// The chip's boot window runs in real time, so the reset steps keep a real
// (short) wait; long waits are shortened.
class ShortWaitClock final : public support::Clock {
public:
    // Seconds on the steady clock, so the boot-window timing is unaffected by changes to the
    // system time.
    double now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    // Caps a wait at 0.1 s: a reset pulse of 0.05 s passes unchanged, while a wait of 2 s takes
    // 0.1 s. Dropping the wait entirely would break the reset steps, because the simulated chip
    // measures its boot window in real time.
    void sleep(double seconds) override {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 0.1)));
    }
};

// Where one chip keeps its eFuse words. The address of a word is base + block offset + 4 * word
// index, so word 2 of the ESP32's block 1 is at 0x3FF5A000 + 0x38 + 8 = 0x3FF5A040.
struct SimChip {
    sim::ChipKind kind;
    const char* option;
    uint32_t base;
    // Read offsets and word counts of the blocks, block 0 first.
    std::vector<std::pair<uint32_t, unsigned>> blocks;
};

// The layout shared by the four newer chips: two blocks of six words, then nine of eight from 0x5C
// to 0x15C, eleven in total. The blocks are contiguous (0x2C + 6 * 4 = 0x44, 0x44 + 6 * 4 = 0x5C),
// and the vector index is the block number.
std::vector<std::pair<uint32_t, unsigned>> newerBlocks() {
    std::vector<std::pair<uint32_t, unsigned>> blocks = {{0x2C, 6}, {0x44, 6}};
    for (uint32_t offset = 0x5C; offset <= 0x15C; offset += 0x20) blocks.emplace_back(offset, 8);
    return blocks;
}

const SimChip kChips[] = {
    {sim::ChipKind::Esp32, "esp32", 0x3FF5A000, {{0x00, 7}, {0x38, 8}, {0x58, 8}, {0x78, 8}}},
    {sim::ChipKind::Esp32S2, "esp32s2", 0x3F41A000, newerBlocks()},
    {sim::ChipKind::Esp32S3Beta2, "esp32s3beta2", 0x6001A000, newerBlocks()},
    {sim::ChipKind::Esp32S3Beta3, "esp32s3beta3", 0x6001A000, newerBlocks()},
    {sim::ChipKind::Esp32C3, "esp32c3", 0x60008800, newerBlocks()},
};

class EfuseOnSimulatedChip : public ::testing::Test {
protected:
    // Starts a chip whose eFuse words are all known; gives them by block.
    std::vector<std::vector<uint32_t>> start(const SimChip& chip, uint32_t seed) {
        sim::Scenario scenario;
        scenario.chip = chip.kind;
        std::vector<std::vector<uint32_t>> words;
        for (size_t b = 0; b < chip.blocks.size(); ++b) {
            // The block number is added to the seed so that blocks get different patterns; a dump
            // that mixed up two blocks would then not match.
            auto block = efuse::test::patternWords(seed + uint32_t(b), chip.blocks[b].second);
            if (b == 0 && chip.kind == sim::ChipKind::Esp32) {
                block[0] &= ~(0xFu << 16);  // nothing read-protected
                block[6] &= ~3u;            // coding scheme: none
            } else if (b == 0) {
                // Bits 0-6 are the read-protect bits of blocks 4-10. Left set by the pattern, they
                // would hide key blocks whose words the test expects to see.
                block[1] &= ~0x7Fu;
            }
            // The registers are filled before the block is moved into the returned words, so the
            // chip and the expectations hold the same masked values.
            for (unsigned w = 0; w < block.size(); ++w)
                scenario.registers[chip.base + chip.blocks[b].first + 4 * w] = block[w];
            words.push_back(std::move(block));
        }
        startScenario(std::move(scenario));
        return words;
    }
    void startScenario(sim::Scenario scenario) {
        // The old server is dropped before its chip is replaced, so no line is still being served
        // while the new pair is built. The server shares ownership of the chip.
        server_.reset();
        chip_ = std::make_shared<sim::Chip>(std::move(scenario));
        server_ = std::make_unique<sim::LineServer>(chip_);
    }
    void awaitClientGone() {
        // Polls for at most 200 * 5 ms = 1 s, then returns without reporting a failure.
        for (int i = 0; i < 200 && server_->clientConnected(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    efuse::test::RunResult run(std::vector<std::string> argv) {
        auto result = runRomwick(argv, std::nullopt, {}, std::make_shared<ShortWaitClock>());
        // The server notices a closed connection a little after romwick returns. Waiting here
        // keeps the next run, or the next chip, from starting while the previous client still
        // counts as connected.
        awaitClientGone();
        return result;
    }

    std::shared_ptr<sim::Chip> chip_;
    // Declared after chip_, so it is destroyed first and the server stops before the fixture
    // releases its chip.
    std::unique_ptr<sim::LineServer> server_;
};

TEST_F(EfuseOnSimulatedChip, DumpAndSummaryOfEveryChipShowItsWords) {
    for (const SimChip& chip : kChips) {
        SCOPED_TRACE(chip.option);
        const auto words = start(chip, 100);
        auto dumped = run({"--chip", chip.option, "--port", server_->url(), "dump"});
        ASSERT_EQ(dumped.status, 0) << dumped.out << dumped.err;
        for (size_t b = 0; b < words.size(); ++b) {
            // A dump line starts with the absolute address of the block's first word, such as
            // 0x3ff5a038: for the ESP32's block 1. Searching with the newline appended also proves
            // that no further words follow.
            std::string line = fmt::format("0x{:08x}:", chip.base + chip.blocks[b].first);
            for (uint32_t w : words[b]) line += fmt::format(" {:08x}", w);
            EXPECT_NE(dumped.out.find(line + "\n"), std::string::npos) << "block " << b << "\n" << dumped.out;
        }

        auto summary = run({"--chip", chip.option, "--port", server_->url(), "summary", "--format", "json"});
        ASSERT_EQ(summary.status, 0) << summary.out << summary.err;
        // The version line is 13 characters long including its newline, and the JSON starts right
        // after it. It is searched for because link messages may precede it.
        const auto json = nlohmann::json::parse(summary.out.substr(summary.out.find("romwick v3.1\n") + 13));
        // The MAC starts at word 1 of block 0 on the ESP32 and at word 0 of block 1 on the newer
        // chips. Its first shown byte is bits 8-15 of the second word, its last the low byte of
        // the first.
        const uint32_t mac0 = chip.kind == sim::ChipKind::Esp32 ? words[0][1] : words[1][0];
        const uint32_t mac1 = chip.kind == sim::ChipKind::Esp32 ? words[0][2] : words[1][1];
        EXPECT_EQ(json["MAC"]["value"].get<std::string>(),
                  fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", (mac1 >> 8) & 0xFF, mac1 & 0xFF, mac0 >> 24,
                              (mac0 >> 16) & 0xFF, (mac0 >> 8) & 0xFF, mac0 & 0xFF));
        if (chip.kind == sim::ChipKind::Esp32) {
            EXPECT_EQ(json["CHIP_VER_REV2"]["value"].get<bool>(), ((words[0][5] >> 20) & 1) == 1);
            // ADC_VREF in millivolts: 1100 mV, plus or minus (bit 4) 7 mV times bits 0-3.
            const uint32_t vref = (words[0][4] >> 8) & 0x1F;
            const int vrefMv = 1100 + ((vref & 0x10) != 0 ? -7 : 7) * int(vref & 0xF);
            EXPECT_EQ(json["ADC_VREF"]["value"].get<int>(), vrefMv);
            EXPECT_EQ(json["ADC_VREF"]["raw"].get<uint64_t>(), vref);
            EXPECT_EQ(json["ADC_VREF"]["unit"].get<std::string>(), "mV");
            EXPECT_EQ(json["SECURE_VERSION"]["value"].get<uint64_t>(), words[3][4]);
        } else {
            EXPECT_EQ(json["KEY_PURPOSE_3"]["value"].get<uint64_t>(), (words[0][3] >> 4) & 0xF);
            EXPECT_EQ(json["SECURE_BOOT_EN"]["value"].get<bool>(), ((words[0][3] >> 20) & 1) == 1);
            // Of the newer chips, the two S3 betas have no field of this name, so its absence
            // there is checked too.
            EXPECT_EQ(json.contains("PKG_VERSION"),
                      chip.kind == sim::ChipKind::Esp32S2 || chip.kind == sim::ChipKind::Esp32C3);
        }
    }
}

// Counts the register reads of a connection.
class Counting final : public efuse::Connection {
public:
    // Keeps a reference, so the inner connection must outlive any call made through this wrapper.
    explicit Counting(efuse::Connection& inner) : inner_(inner) {}
    std::string CHIP_NAME() const override { return inner_.CHIP_NAME(); }
    uint32_t read_reg(uint32_t address) override {
        // Recorded before the call is forwarded, so a read that throws is still counted.
        addresses.push_back(address);
        return inner_.read_reg(address);
    }
    void write_reg(uint32_t address, uint32_t value) override { inner_.write_reg(address, value); }
    void wait(double seconds) override { inner_.wait(seconds); }
    support::OutputSink& sink() const override { return inner_.sink(); }
    std::vector<uint32_t> addresses;

private:
    efuse::Connection& inner_;
};

TEST_F(EfuseOnSimulatedChip, ChipVerRev2OfADetectedEsp32ReadingEachWordOnce) {
    for (bool rev2 : {false, true}) {
        sim::Scenario scenario;
        scenario.efuse.chipVerRev2 = rev2;
        startScenario(scenario);
        support::CapturingSink sink;
        support::ToolContext context(sink);
        context.clock = std::make_shared<ShortWaitClock>();
        // No chip is named here, so get_esp has to detect it over the line.
        auto esp = efuse::get_esp(context, server_->url(), 115200, "default_reset");
        ASSERT_EQ(esp->CHIP_NAME(), "ESP32");
        Counting counting(*esp);
        auto [efuses, operations] = efuse::get_efuses(counting);
        // The connection is closed before the field is looked up, so the field set has to answer
        // from words it has already read. The counting wrapper now refers to a connection that is
        // gone; only its address list may be used from here on.
        esp.reset();
        awaitClientGone();
        const efuse::EfuseField* field = efuses->find("CHIP_VER_REV2");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->get().asBool(), rev2);
        // The ESP32's blocks hold 7 + 8 + 8 + 8 = 31 words.
        EXPECT_EQ(counting.addresses.size(), 31u);
        // Sorting puts equal addresses side by side, so adjacent_find reaching the end means no
        // address was read twice. Together with the count of 31, this shows one read per word.
        std::sort(counting.addresses.begin(), counting.addresses.end());
        EXPECT_EQ(std::adjacent_find(counting.addresses.begin(), counting.addresses.end()), counting.addresses.end());
        EXPECT_NE(sink.out().find("Detecting chip type... ESP32\n"), std::string::npos) << sink.out();
    }
}

TEST_F(EfuseOnSimulatedChip, AFactoryMacWithAWrongStoredCrcIsReadAsUsualAndFlagged) {
    // As some real chips leave the factory: the MAC's stored CRC is not the CRC-8 of its bytes.
    sim::Scenario scenario;
    scenario.efuse.mac = {0x24, 0x0A, 0xC4, 0x5E, 0x11, 0x9B};
    const uint8_t computed = sim::test::referenceCrc8(scenario.efuse.mac);
    // Flipping bits 7 and 0 guarantees a stored value that differs from the computed one, whatever
    // the CRC is.
    scenario.efuse.macCrc = uint8_t(computed ^ 0x81);
    scenario.efuse.vrefCalibration = 0x13;  // 1100 mV - 3 x 7 mV
    startScenario(scenario);
    auto summary = run({"--port", server_->url(), "summary"});
    ASSERT_EQ(summary.status, 0) << summary.out << summary.err;
    const std::string flagged = fmt::format("24:0a:c4:5e:11:9b (stored CRC 0x{:02x}, computed CRC 0x{:02x}: they differ)",
                                            computed ^ 0x81, computed);
    EXPECT_NE(summary.out.find(flagged), std::string::npos) << summary.out;
    // Code 0x13 has the sign bit 4 set and magnitude 3, hence 1100 - 3 * 7 = 1079 mV.
    EXPECT_NE(summary.out.find("= 1079 mV (raw 0x13) R/W"), std::string::npos) << summary.out;
    auto json = run({"--port", server_->url(), "summary", "--format", "json"});
    ASSERT_EQ(json.status, 0);
    const auto all = nlohmann::json::parse(json.out.substr(json.out.find("romwick v3.1\n") + 13));
    EXPECT_EQ(all["MAC"]["crc"]["stored"].get<int>(), computed ^ 0x81);
    EXPECT_EQ(all["MAC"]["crc"]["computed"].get<int>(), computed);
    EXPECT_FALSE(all["MAC"]["crc"]["matches"].get<bool>());
}

TEST_F(EfuseOnSimulatedChip, ADetectedEsp8266IsNotSupported) {
    sim::Scenario scenario;
    scenario.chip = sim::ChipKind::Esp8266;
    startScenario(scenario);
    auto result = run({"--port", server_->url(), "summary"});
    EXPECT_EQ(result.status, 2);
    // The get_efuses prefix shows that the chip was detected and connected first; a chip refused
    // by name fails in get_esp instead.
    EXPECT_NE(result.out.find("\nA fatal error occurred: get_efuses: Unsupported chip (ESP8266)\n"), std::string::npos)
        << result.out;
}

TEST_F(EfuseOnSimulatedChip, HelpAndNoCommandContactNoChip) {
    startScenario(sim::Scenario{});
    EXPECT_EQ(run({"--port", server_->url()}).status, 1);
    EXPECT_EQ(run({"--port", server_->url(), "summary", "-h"}).status, 0);
    EXPECT_EQ(run({"--port", server_->url(), "--chip", "esp32c3", "burn_bit", "--help"}).status, 0);
    // One server serves the three runs, so its count covers them together.
    EXPECT_EQ(server_->connectionsAccepted(), 0u);
}

}  // namespace
