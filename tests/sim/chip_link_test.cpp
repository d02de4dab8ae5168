// The simulated chip reached through the real bootloader link, as romlink and
// the eFuse tool reach a board: loader::connect_to_chip over
// "rfc2217://127.0.0.1:PORT", with the chip built from romsim's command line.
// Every ESP32 variant's description and features lines, the retried first
// SYNC, SYNC answer values, the crystal from the clock divider, the MAC's
// check byte and the second eFuse window, the ESP8266's WRITE_REG answer, and
// a busy port.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "loader/connection_request.h"
#include "serial/port.h"
#include "sim/chip/chip.h"
#include "sim/line/line_server.h"
#include "sim/cli/romsim_options.h"
#include "support/output_sink.h"
#include "tests/sim/reference_crc8.h"

namespace sim::test {
namespace {

class LinkToSimulatedChip : public ::testing::Test {
protected:
    // Builds the chip from romsim's arguments and serves it.
    void start(const std::vector<std::string>& romsimArgs) {
        server_.reset();
        support::CapturingSink parserSink;
        chip_ = std::make_shared<Chip>(parseRomsimOptions(romsimArgs, parserSink).scenario);
        server_ = std::make_unique<LineServer>(chip_);
    }
    std::unique_ptr<loader::ESPLoader> connect(const std::string& chip = "auto") {
        sink_.clear();
        loader::ConnectionRequest request;
        request.port = server_->url();
        request.chip = chip;
        return loader::connect_to_chip(loader::LinkContext(sink_), request);
    }
    void release(std::unique_ptr<loader::ESPLoader>& link) {
        link.reset();
        for (int i = 0; i < 500 && server_->clientConnected(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    std::shared_ptr<Chip> chip_;
    std::unique_ptr<LineServer> server_;
    support::CapturingSink sink_;
};

struct Variant {
    std::vector<std::string> romsimArgs;
    std::string description;
    std::string features;
};

TEST_F(LinkToSimulatedChip, EveryEsp32VariantFromRomsimOptions) {
    const std::string plain = "WiFi, BT, Dual Core, Coding Scheme None";
    const std::string embedded = "WiFi, BT, Dual Core, Embedded Flash, Coding Scheme None";
    const Variant variants[] = {
        {{}, "ESP32-D0WD (revision 1)", plain},
        {{"--chip-revision", "3"}, "ESP32-D0WD-V3 (revision 3)", plain},
        {{"--pkg-version", "0"}, "ESP32-D0WDQ6 (revision 1)", plain},
        {{"--pkg-version", "0", "--chip-revision", "3"}, "ESP32-D0WDQ6-V3 (revision 3)", plain},
        {{"--pkg-version", "2"}, "ESP32-D2WD (revision 1)", embedded},
        {{"--pkg-version", "4"}, "ESP32-U4WDH (revision 1)", embedded},
        {{"--pkg-version", "5"}, "ESP32-PICO-D4 (revision 1)", embedded},
        {{"--pkg-version", "5", "--chip-revision", "3"}, "ESP32-PICO-V3 (revision 3)", embedded},
        {{"--pkg-version", "6", "--chip-revision", "3"}, "ESP32-PICO-V3-02 (revision 3)",
         "WiFi, BT, Dual Core, Embedded Flash, Embedded PSRAM, Coding Scheme None"},
        {{"--pkg-version", "3", "--chip-revision", "0"}, "unknown ESP32 (revision 0)", plain},
        {{"--single-core"}, "ESP32-S0WD (revision 1)", "WiFi, BT, Single Core, Coding Scheme None"},
        {{"--single-core", "--pkg-version", "0", "--chip-revision", "2"}, "ESP32-S0WDQ6 (revision 2)",
         "WiFi, BT, Single Core, Coding Scheme None"},
        {{"--rated-freq", "160", "--no-bt", "--vref", "12", "--blk3-part-reserved", "--coding-scheme", "3/4"},
         "ESP32-D0WD (revision 1)",
         "WiFi, Dual Core, 160MHz, VRef calibration in efuse, BLK3 partially reserved, Coding Scheme 3/4"},
        {{"--rated-freq", "240", "--coding-scheme", "repeat"}, "ESP32-D0WD (revision 1)",
         "WiFi, BT, Dual Core, 240MHz, Coding Scheme Repeat (UNSUPPORTED)"},
        {{"--coding-scheme", "invalid"}, "ESP32-D0WD (revision 1)", "WiFi, BT, Dual Core, Coding Scheme Invalid"},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(fmt::format("romsim {}", fmt::join(v.romsimArgs, " ")));
        start(v.romsimArgs);
        auto esp = connect();
        EXPECT_EQ(esp->get_chip_description(), v.description);
        EXPECT_EQ(fmt::format("{}", fmt::join(esp->get_chip_features(), ", ")), v.features);
        EXPECT_EQ(esp->get_crystal_freq(), 40);
        EXPECT_EQ(sink_.out().find("WARNING"), std::string::npos) << sink_.out();
    }
}

TEST_F(LinkToSimulatedChip, Esp32VariantFromAnEfuseFile) {
    const auto path = std::filesystem::temp_directory_path() / ("simlink_efuse_" + std::to_string(::getpid()) + ".txt");
    // Block 0 word 3: package 6 (bits 9-11) and revision bit 0 (bit 15);
    // word 4: ADC reference calibration; word 6: coding scheme 3/4.
    std::ofstream(path) << "0 3 0x00008C00\n0 4 0x00000500\n0 6 0x00000001\n";
    start({"--efuse-file", path.string()});
    std::filesystem::remove(path);
    auto esp = connect();
    EXPECT_EQ(esp->get_chip_description(), "ESP32-PICO-V3-02 (revision 1)");
    EXPECT_EQ(fmt::format("{}", fmt::join(esp->get_chip_features(), ", ")),
              "WiFi, BT, Dual Core, Embedded Flash, Embedded PSRAM, VRef calibration in efuse, Coding Scheme 3/4");
}

// The connection's dots: one per SYNC try left unanswered.
TEST_F(LinkToSimulatedChip, TheHostRetriesTheUnansweredFirstSyncs) {
    for (const auto& [unanswered, dots] : {std::pair{"0", ""}, std::pair{"1", "."}, std::pair{"4", "...."}}) {
        SCOPED_TRACE(unanswered);
        start({"--unanswered-syncs", unanswered});
        auto esp = connect("esp32");
        EXPECT_TRUE(sink_.out().ends_with(std::string("serial ports.\n") + dots + "\n")) << sink_.out();
        EXPECT_EQ(esp->read_reg(0x40001000), 0x00F01D83u);
    }
}

TEST_F(LinkToSimulatedChip, AnySyncAnswerValueOfARomConnects) {
    for (const char* value : {"0x20120707", "0x55552007", "0x00000001"}) {
        SCOPED_TRACE(value);
        start({"--sync-value", value});
        auto esp = connect();
        EXPECT_EQ(esp->CHIP_NAME(), "ESP32");
        EXPECT_FALSE(esp->IS_STUB()) << "a non-zero SYNC value means the ROM loader";
    }
}

TEST_F(LinkToSimulatedChip, CrystalFromTheClockDividerTheRomLeaves) {
    struct Case {
        std::string chip;
        std::string crystal;
        uint32_t divider;  // 0: not checked (a value no real chip has been seen with)
        int reported;
    };
    const Case cases[] = {
        {"esp32", "40", 0x0080015C, 40},
        {"esp8266", "26", 0x000001C4, 26},
        {"esp32", "26", 0, 26},
        {"esp8266", "40", 0, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip + " " + c.crystal);
        start({"--chip", c.chip, "--crystal", c.crystal});
        auto esp = connect(c.chip);
        if (c.divider != 0) {
            EXPECT_EQ(esp->read_reg(chip_->facts().uartClkdivReg), c.divider);
        }
        EXPECT_EQ(esp->get_crystal_freq(), c.reported);
        EXPECT_EQ(sink_.out().find("WARNING"), std::string::npos) << sink_.out();
    }
}

TEST_F(LinkToSimulatedChip, Esp32MacCheckByteAndSecondEfuseWindow) {
    start({"--mac", "30:ae:a4:07:0d:64", "--pkg-version", "5", "--chip-revision", "3"});
    auto esp = connect("esp32");
    const auto mac = esp->read_mac();
    EXPECT_EQ(fmt::format("{:02x}", fmt::join(mac, ":")), "30:ae:a4:07:0d:64");
    EXPECT_EQ((esp->read_reg(0x6001A008) >> 16) & 0xFF, referenceCrc8(mac));
    for (unsigned n = 0; n < 7; ++n) EXPECT_EQ(esp->read_reg(0x6001A000 + 4 * n), esp->read_efuse(n)) << "word " << n;
}

TEST_F(LinkToSimulatedChip, WriteRegAnswerValueOnTheEsp8266) {
    start({"--chip", "esp8266"});
    auto esp = connect("esp8266");
    const uint32_t magic = esp->read_reg(0x40001000);
    EXPECT_EQ(esp->write_reg(0x3FFE8000, 0x1234, 0xFFFFFFFF).value, magic) << "the last word read, not 0";
    release(esp);
    start({"--chip", "esp32"});
    esp = connect("esp32");
    esp->read_reg(0x40001000);
    EXPECT_EQ(esp->write_reg(0x3FFE8000, 0x1234, 0xFFFFFFFF).value, 0u);
}

TEST_F(LinkToSimulatedChip, ASecondClientFindsThePortBusy) {
    start({});
    auto esp = connect("esp32");
    try {
        connect("esp32");
        FAIL() << "connected twice";
    } catch (const serial::SerialError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "could not open port " + server_->url() + ": the port is busy (another client has it open)");
    }
    EXPECT_EQ(esp->read_reg(0x40001000), 0x00F01D83u) << "the first connection carries on";
    release(esp);
    EXPECT_EQ(connect("esp32")->read_reg(0x40001000), 0x00F01D83u) << "free again once released";
}

}  // namespace
}  // namespace sim::test
