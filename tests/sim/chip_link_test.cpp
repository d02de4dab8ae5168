// The simulated chip reached through the real bootloader link, as romlink and
// the eFuse tool reach a board: loader::connect_to_chip over
// "rfc2217://127.0.0.1:PORT", with the chip built from romsim's command line.
// Every ESP32 variant's description and features lines, the retried first
// SYNC, SYNC answer values, the crystal from the clock divider, the MAC's
// check byte and the second eFuse window, the registers' reset values and the
// ESP32's second peripheral window, the ESP8266's WRITE_REG answer and SPI0
// state after its ROM starts, and a busy port.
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

// Gives each test a simulated chip behind a local server and a loader link to it, then compares
// what the host reads with fixed values or with a second way of reading the same thing. The
// arguments given to start become a scenario, the scenario a chip, and the chip goes to a server
// whose URL connect uses as the port, so start has to come before connect. Whatever the link
// prints collects in sink_, which several tests search. A test that connects again or changes
// chips while its link variable lives on calls release first, because the server refuses a second
// client.
class LinkToSimulatedChip : public ::testing::Test {
protected:
    // Builds the chip from romsim's arguments and serves it.
    void start(const std::vector<std::string>& romsimArgs) {
        // The old server goes before chip_ is replaced, so the previous chip is no longer served
        // while the new one is built.
        server_.reset();
        support::CapturingSink parserSink;
        chip_ = std::make_shared<Chip>(parseRomsimOptions(romsimArgs, parserSink).scenario);
        server_ = std::make_unique<LineServer>(chip_);
    }
    std::unique_ptr<loader::ESPLoader> connect(const std::string& chip = "auto") {
        // Emptied for each connection, so a search for a warning or for the progress dots sees
        // only the output since the latest connect.
        sink_.clear();
        loader::ConnectionRequest request;
        request.port = server_->url();
        request.chip = chip;
        return loader::connect_to_chip(loader::LinkContext(sink_), request);
    }
    // Closing the link is not enough, because the server notices the closed connection a little
    // later and a connect in between would find the port busy. Polls up to 500 times with 2 ms
    // pauses, about a second, then returns even if the client still shows as connected. The
    // caller's pointer is null afterwards.
    void release(std::unique_ptr<loader::ESPLoader>& link) {
        link.reset();
        for (int i = 0; i < 500 && server_->clientConnected(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    std::shared_ptr<Chip> chip_;
    std::unique_ptr<LineServer> server_;
    support::CapturingSink sink_;
};

// One romsim command line with the exact texts the host must report for it; the features are
// joined with a comma and a space, so their order counts too.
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
    // Each pass has its own link, destroyed at the end of the body, so the next start never
    // replaces a server that this test still holds a link to.
    for (const Variant& v : variants) {
        SCOPED_TRACE(fmt::format("romsim {}", fmt::join(v.romsimArgs, " ")));
        start(v.romsimArgs);
        auto esp = connect();
        EXPECT_EQ(esp->get_chip_description(), v.description);
        EXPECT_EQ(fmt::format("{}", fmt::join(esp->get_chip_features(), ", ")), v.features);
        EXPECT_EQ(esp->get_crystal_freq(), 40);
        // Checked after the description, features and crystal calls, so a warning printed by one
        // of them is caught as well as one from connecting.
        EXPECT_EQ(sink_.out().find("WARNING"), std::string::npos) << sink_.out();
    }
}

TEST_F(LinkToSimulatedChip, Esp32VariantFromAnEfuseFile) {
    // The process ID in the name keeps test processes running at the same time from overwriting
    // each other's file.
    const auto path = std::filesystem::temp_directory_path() / ("simlink_efuse_" + std::to_string(::getpid()) + ".txt");
    // Block 0 word 3: package 6 (bits 9-11) and revision bit 0 (bit 15);
    // word 4: ADC reference calibration; word 6: coding scheme 3/4.
    std::ofstream(path) << "0 3 0x00008C00\n0 4 0x00000500\n0 6 0x00000001\n";
    start({"--efuse-file", path.string()});
    // The stream above was a temporary, so the file was complete and closed before start read it.
    // The link is made only after the file is gone, so start must already have taken over its
    // words.
    std::filesystem::remove(path);
    auto esp = connect();
    // Package: 0x8C00 >> 9 is 0x46, and its low three bits give 6. Bit 15 is set as well, which
    // gives revision 1.
    EXPECT_EQ(esp->get_chip_description(), "ESP32-PICO-V3-02 (revision 1)");
    EXPECT_EQ(fmt::format("{}", fmt::join(esp->get_chip_features(), ", ")),
              "WiFi, BT, Dual Core, Embedded Flash, Embedded PSRAM, VRef calibration in efuse, Coding Scheme 3/4");
}

// The connection's dots: one per SYNC try left unanswered.
TEST_F(LinkToSimulatedChip, TheHostRetriesTheUnansweredFirstSyncs) {
    // std::pair deduces const char* for both members, so strings of different lengths can share
    // one list.
    for (const auto& [unanswered, dots] : {std::pair{"0", ""}, std::pair{"1", "."}, std::pair{"4", "...."}}) {
        SCOPED_TRACE(unanswered);
        start({"--unanswered-syncs", unanswered});
        auto esp = connect("esp32");
        // Matching the end of the output from the port line onwards fixes the number of dots: one
        // too many fails just as one too few does.
        EXPECT_TRUE(sink_.out().ends_with(std::string("serial ports.\n") + dots + "\n")) << sink_.out();
        EXPECT_EQ(esp->read_reg(0x40001000), 0x00F01D83u);
    }
}

// The flasher stub answers SYNC with 0, so 1 is the smallest value that must still be taken for a
// ROM.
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
            // The register's address differs between chips, so it comes from the facts of the chip
            // being simulated.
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
    // Word 2 of the second window holds the check byte in bits 16 to 23. The expected value is
    // worked out separately from the MAC that was read.
    EXPECT_EQ((esp->read_reg(0x6001A008) >> 16) & 0xFF, referenceCrc8(mac));
    // Words 0 to 6, at 0x6001A000 to 0x6001A018, must equal what the loader's own eFuse read
    // returns.
    for (unsigned n = 0; n < 7; ++n) EXPECT_EQ(esp->read_reg(0x6001A000 + 4 * n), esp->read_efuse(n)) << "word " << n;
}

TEST_F(LinkToSimulatedChip, WriteRegAnswerValueOnTheEsp8266) {
    start({"--chip", "esp8266"});
    auto esp = connect("esp8266");
    // This has to be the last read before the write, since the ESP8266 is expected to repeat that
    // word in its write answer.
    const uint32_t magic = esp->read_reg(0x40001000);
    EXPECT_EQ(esp->write_reg(0x3FFE8000, 0x1234, 0xFFFFFFFF).value, magic) << "the last word read, not 0";
    release(esp);
    start({"--chip", "esp32"});
    esp = connect("esp32");
    // Reading a non-zero word first gives the 0 below its meaning: the ESP32 does not carry the
    // word over, rather than having none to carry.
    esp->read_reg(0x40001000);
    EXPECT_EQ(esp->write_reg(0x3FFE8000, 0x1234, 0xFFFFFFFF).value, 0u);
}

TEST_F(LinkToSimulatedChip, RegistersReadAsARealRomLeavesThem) {
    struct Case {
        std::string chip;
        uint32_t address;
        uint32_t value;
        const char* what;
    };
    // Reset values of the register files (chipdata/svd), and what real ROMs answer.
    const Case cases[] = {
        {"esp32", 0x3FF40078, 0x15122500, "UART0 date register"},
        {"esp32", 0x60000078, 0x15122500, "UART0 date register through the 0x6000 window"},
        {"esp32", 0x3FF4007C, 0x00000500, "UART0 ID"},
        {"esp32", 0x3FF4201C, 0x80000040, "SPI1 USER"},
        {"esp32", 0x6000201C, 0x80000040, "SPI1 USER through the 0x6000 window"},
        {"esp32", 0x3FF43008, 0x0020A400, "SPI0 CTRL"},
        {"esp32", 0x3FF5A1FC, 0x16042600, "eFuse date register"},
        {"esp32", 0x6001A1FC, 0x16042600, "eFuse date register through the 0x6000 window"},
        {"esp32", 0x3FF4813C, 0x01604280, "RTC_CNTL date register"},
        {"esp32", 0x3FF480A4, 0x50D83AA1, "RTC watchdog write-protect key"},
        {"esp8266", 0x6000021C, 0x80000044, "SPI0 USER as the ROM leaves it"},
        {"esp32s2", 0x3F400074, 0x18082800, "UART0 date register"},
        {"esp32s2", 0x3F41A1FC, 0x19081100, "eFuse date register"},
        {"esp32c3", 0x6000007C, 0x02008270, "UART0 date register"},
        {"esp32c3", 0x600089FC, 0x02007200, "eFuse date register"},
        {"esp32c3", 0x60002018, 0x80000000, "SPI1 USER"},
    };
    std::string running;
    std::unique_ptr<loader::ESPLoader> esp;
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} 0x{:08x} {}", c.chip, c.address, c.what));
        // Rows for the same chip stand together and share one connection; only a change of name
        // starts a new chip. The link outlives the loop body here, so it is released explicitly,
        // except on the first pass, when there is none.
        if (c.chip != running) {
            if (esp) release(esp);
            start({"--chip", c.chip});
            esp = connect(c.chip);
            running = c.chip;
        }
        EXPECT_EQ(esp->read_reg(c.address), c.value);
    }
}

TEST_F(LinkToSimulatedChip, TheEsp32PeripheralsAnswerThroughBothWindows) {
    start({"--chip", "esp32", "--crystal", "40"});
    auto esp = connect("esp32");
    // The divider the ROM's rate detection left, the same at both addresses.
    EXPECT_EQ(esp->read_reg(0x3FF40014), 0x0080015Cu);
    // The windows differ only in their base: 0x3FF40014 is 0x14 above 0x3FF40000, and 0x60000014
    // is 0x14 above 0x60000000.
    EXPECT_EQ(esp->read_reg(0x60000014), 0x0080015Cu);
    // A write through one window is read through the other (SPI1 data buffer word 0).
    esp->write_reg(0x60002080, 0x13572468, 0xFFFFFFFF);
    EXPECT_EQ(esp->read_reg(0x3FF42080), 0x13572468u);
    // The opposite direction uses the next buffer word, so the value written above cannot satisfy
    // this check.
    esp->write_reg(0x3FF42084, 0x0BADF00D, 0xFFFFFFFF);
    EXPECT_EQ(esp->read_reg(0x60002084), 0x0BADF00Du);
    // A user command started through the 0x6000 window reaches the flash: read its ID (0x9F, 24 bits back).
    auto flashId = [&](uint32_t base) {
        esp->write_reg(base + 0x1C, 0x80000000u | 1u << 28, 0xFFFFFFFF);  // USER: command and MISO phases
        // The length field holds the bit count minus one, so 7 means 8 bits, just as 23 means 24
        // bits in the next write.
        esp->write_reg(base + 0x24, 7u << 28 | 0x9F, 0xFFFFFFFF);         // USER2: 8-bit command 0x9F
        esp->write_reg(base + 0x2C, 23, 0xFFFFFFFF);                      // MISO_DLEN: 24 bits
        // Buffer word 0 still holds 0x13572468 from the window check, and later the ID from the
        // first call. Without clearing it, a command that never ran could pass for a good answer.
        esp->write_reg(base + 0x80, 0, 0xFFFFFFFF);
        // Must come last, because it runs the command with the registers set above. The result is
        // read straight afterwards without polling.
        esp->write_reg(base, 1u << 18, 0xFFFFFFFF);                       // CMD: start
        return esp->read_reg(base + 0x80) & 0xFFFFFF;
    };
    const uint32_t direct = flashId(0x3FF42000);
    // Rules out both calls merely returning the cleared buffer, which would make the comparison
    // below pass.
    EXPECT_NE(direct, 0u);
    EXPECT_EQ(flashId(0x60002000), direct);
    EXPECT_EQ(esp->read_reg(0x60002000), 0u) << "the start bit clears when done";
}

TEST_F(LinkToSimulatedChip, TheEsp8266RomSetsSpi0UserAgainAtEveryStart) {
    start({"--chip", "esp8266"});
    auto esp = connect("esp8266");
    EXPECT_EQ(esp->read_reg(0x6000021C), 0x80000044u);
    esp->write_reg(0x6000021C, 0x00000004, 0xFFFFFFFF);
    // Shows that the write took effect; otherwise the last check would pass even if the ROM set
    // nothing.
    EXPECT_EQ(esp->read_reg(0x6000021C), 0x00000004u);
    // No start follows, so the same chip object is reached again and the restored value can come
    // only from its restart.
    release(esp);
    esp = connect("esp8266");  // reset into the loader again
    EXPECT_EQ(esp->read_reg(0x6000021C), 0x80000044u);
}

TEST_F(LinkToSimulatedChip, ASecondClientFindsThePortBusy) {
    start({});
    auto esp = connect("esp32");
    try {
        connect("esp32");
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below sees only what connect throws.
        FAIL() << "connected twice";
    } catch (const serial::SerialError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "could not open port " + server_->url() + ": the port is busy (another client has it open)");
    }
    EXPECT_EQ(esp->read_reg(0x40001000), 0x00F01D83u) << "the first connection carries on";
    release(esp);
    // The temporary link lives until the read has finished, then closes by itself.
    EXPECT_EQ(connect("esp32")->read_reg(0x40001000), 0x00F01D83u) << "free again once released";
}

}  // namespace
}  // namespace sim::test
