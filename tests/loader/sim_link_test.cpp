// The bootloader link against the simulated chip, reached as a user reaches a
// board: "rfc2217://127.0.0.1:PORT" through the serial facility, served by
// sim::LineServer with a sim::Chip behind it. Connection, detection, secure
// download mode, silent and stubborn chips, the chip report lines, raw SPI
// flash commands and the baud change.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "loader/chips.h"
#include "loader/detect.h"
#include "loader/errors.h"
#include "sim/chip/chip.h"
#include "sim/line/line_server.h"
#include "support/output_sink.h"

namespace {

using support::CapturingSink;

// The chip's boot window runs in real time, so the reset steps keep a real
// (short) wait; the long waits of the slow-reset attempt and the retries are
// shortened so a failing attempt costs little.
class ShortWaitClock final : public support::Clock {
public:
    // The cap is in seconds; 0 takes the waits out altogether.
    explicit ShortWaitClock(double cap) : cap_(cap) {}
    // Real monotonic time, so time-outs that are measured with this clock do not jump when the
    // system time is changed.
    double now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    // A capped sleep moves now() by the time really spent: sleep(2) with a cap of 0.1 advances it
    // by about 0.1, not by 2.
    void sleep(double seconds) override {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, cap_)));
    }

private:
    double cap_;
};

// Ties the simulator's name for a chip to the loader's two names for it, so one loop can start the
// chip, connect to it and check the class.
struct ChipRow {
    sim::ChipKind kind;
    const char* option;     // the chip option naming its class
    const char* chipName;   // CHIP_NAME of the class detection must pick
};

const ChipRow kEveryChip[] = {
    {sim::ChipKind::Esp8266, "esp8266", "ESP8266"},
    {sim::ChipKind::Esp32, "esp32", "ESP32"},
    {sim::ChipKind::Esp32S2, "esp32s2", "ESP32-S2"},
    {sim::ChipKind::Esp32S3Beta2, "esp32s3beta2", "ESP32-S3(beta2)"},
    {sim::ChipKind::Esp32S3Beta3, "esp32s3beta3", "ESP32-S3(beta3)"},
    {sim::ChipKind::Esp32C3, "esp32c3", "ESP32-C3"},
    {sim::ChipKind::Esp32C6Beta, "esp32c6beta", "ESP32-C6 BETA"},
};

// A port reached through a URL has no USB product id to look up: connecting
// says so before its first reset.
const std::string kConnecting =
    "Connecting...\nDevice PID identification is only supported on COM and /dev/ serial ports.\n";
// A real chip, and so the simulated one, leaves the first SYNC after a reset
// unanswered: the host's retry prints one dot.
const std::string kFirstSyncRetried = ".";

// The format applies to each byte and the join puts the colons between them, so a byte such as
// 0x0a keeps its leading zero.
std::string macText(const std::array<uint8_t, 6>& mac) {
    return fmt::format("{:02x}", fmt::join(mac, ":"));
}

class LoaderOnSimulatedChip : public ::testing::Test {
protected:
    void start(sim::Scenario scenario) {
        // The old server goes first, so it is gone before its chip is replaced and a new server
        // starts. Tests must ask for url() after this call, since it belongs to the current
        // server.
        server_.reset();
        chip_ = std::make_shared<sim::Chip>(std::move(scenario));
        server_ = std::make_unique<sim::LineServer>(chip_);
    }
    // A fresh context for each connection, but with the fixture's sink, so the output of
    // successive loaders adds up until a test clears it.
    loader::LinkContext linkContext(double waitCap = 0.1) {
        loader::LinkContext link(sink_);
        link.clock = std::make_shared<ShortWaitClock>(waitCap);
        return link;
    }
    std::unique_ptr<loader::ESPLoader> detect(int attempts = loader::DEFAULT_CONNECT_ATTEMPTS) {
        return loader::detect_chip(linkContext(), server_->url(), {}, loader::ConnectMode::default_reset, attempts);
    }
    // Unlike detect(), this picks the class from the option, and connect() is a separate step
    // after create(). If connect() throws, the loader is destroyed on the way out.
    std::unique_ptr<loader::ESPLoader> connectAs(const std::string& option, int attempts = 3) {
        auto chip = loader::_chip_to_rom_loader(option).create(linkContext(), server_->url(), {});
        chip->connect(loader::ConnectMode::default_reset, attempts);
        return chip;
    }
    // Closes the loader's port and waits until the line server has seen the
    // client go, so the next connection is not turned away as a second client.
    void release(std::unique_ptr<loader::ESPLoader>& link) {
        // The pointer is taken by reference, so the caller's own variable is null afterwards.
        link.reset();
        awaitClientGone();
    }
    void awaitClientGone() {
        // Polls for about a second at most (200 times 5 ms) and then returns without an error even
        // if the client is still there.
        for (int i = 0; i < 200 && server_->clientConnected(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Turns a FatalError into its text. Other exceptions pass through and fail the test, which
    // matters for the secure download case, where the unsupported-command error is not a
    // FatalError.
    std::string failureOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const loader::FatalError& error) {
            return error.what();
        }
        return "(no failure)";
    }

    // Shared with the server, so tests can look at the chip's own state while a loader talks to
    // it.
    std::shared_ptr<sim::Chip> chip_;
    std::unique_ptr<sim::LineServer> server_;
    CapturingSink sink_;
};

TEST_F(LoaderOnSimulatedChip, DetectsEveryChipAndConnectsWithEachChipOption) {
    for (const ChipRow& row : kEveryChip) {
        SCOPED_TRACE(row.option);
        sim::Scenario scenario;
        scenario.chip = row.kind;
        start(scenario);
        sink_.clear();
        auto detected = detect();
        EXPECT_EQ(detected->CHIP_NAME(), row.chipName);
        // Built on the port that is already open, because a second connection would be turned
        // away. It is never connected and serves just for the type comparison.
        auto sameClass = loader::_chip_to_rom_loader(row.option).create(linkContext(), detected->port(), {});
        // Dereferencing gives the dynamic class; comparing the pointers would find the same type
        // for every chip.
        EXPECT_EQ(typeid(*detected), typeid(*sameClass)) << "detection picked another class";
        sameClass.reset();
        EXPECT_FALSE(detected->secure_download_mode);
        EXPECT_EQ(sink_.out(),
                  fmt::format("{}{}\nDetecting chip type... {}\n", kConnecting, kFirstSyncRetried, row.chipName));
        // The same simulated chip is used again below, so the first client has to be gone before
        // the second one connects.
        release(detected);

        sink_.clear();
        auto chosen = connectAs(row.option);
        EXPECT_EQ(chosen->CHIP_NAME(), row.chipName);
        EXPECT_FALSE(chosen->secure_download_mode);
        // Reads the register whose value tells the chips apart, which shows that the link works
        // after connecting and not just the SYNC.
        EXPECT_EQ(chosen->read_reg(0x40001000), chip_->facts().detectMagic);
        // No "Detecting chip type" line here, since the class came from the option.
        EXPECT_EQ(sink_.out(), kConnecting + kFirstSyncRetried + "\n");
    }
}

TEST_F(LoaderOnSimulatedChip, TheSecondEsp32C3MagicIsDetectedToo) {
    sim::Scenario scenario;
    scenario.chip = sim::ChipKind::Esp32C3;
    scenario.detectMagic = sim::chipFacts(sim::ChipKind::Esp32C3).altDetectMagic;
    // Guards the premise: with no second value in the chip facts, the scenario would not exercise
    // another magic at all.
    ASSERT_TRUE(scenario.detectMagic.has_value());
    start(scenario);
    EXPECT_EQ(detect()->CHIP_NAME(), "ESP32-C3");
}

TEST_F(LoaderOnSimulatedChip, SecureDownloadModeIsSeenWhenConnectingAndStopsDetection) {
    for (const ChipRow& row : kEveryChip) {
        if (row.kind == sim::ChipKind::Esp8266) continue;
        SCOPED_TRACE(row.option);
        sim::Scenario scenario;
        scenario.chip = row.kind;
        scenario.secureDownloadMode = true;
        start(scenario);
        // Naming the chip spares the loader the detection, so connecting succeeds and the mode is
        // merely noted in the flag.
        auto chosen = connectAs(row.option);
        EXPECT_TRUE(chosen->secure_download_mode);
        release(chosen);

        sink_.clear();
        // Detection depends on a command that this mode refuses. failureOf() catches FatalError
        // alone, so this also checks that detect_chip() turns the unsupported-command error into
        // one.
        EXPECT_EQ(failureOf([&] { detect(); }),
                  "Unsupported Command Error received. Probably this means Secure Download Mode is enabled, "
                  "autodetection will not work. Need to manually specify the chip.");
        // The line ends without a chip name but is still closed, so an error message printed
        // afterwards starts on a line of its own.
        EXPECT_EQ(sink_.out(), kConnecting + kFirstSyncRetried + "\nDetecting chip type...\n");
    }
}

TEST_F(LoaderOnSimulatedChip, SecurityInfoOfASecureChip) {
    sim::Scenario scenario;
    scenario.chip = sim::ChipKind::Esp32C3;
    scenario.secureDownloadMode = true;
    scenario.security.flashCryptCnt = 3;
    start(scenario);
    auto chip = connectAs("esp32c3");
    const loader::SecurityInfo info = chip->get_security_info();
    // Bit 2 alone is tested; the other flags are left open.
    EXPECT_EQ(info.flags & 0x4u, 0x4u);
    EXPECT_EQ(info.flash_crypt_cnt, 3);
}

TEST_F(LoaderOnSimulatedChip, SilentChipFailsAfterSeventyDotsAndUnderscores) {
    sim::Scenario scenario;
    scenario.faults.silent = true;
    start(scenario);
    // One connect attempt: five SYNC tries after the normal reset, shown as dots, then five after
    // the slow reset, shown as underscores. The seven default attempts print 7 * 10 = 70 marks.
    std::string group = std::string(5, '.') + std::string(5, '_');
    std::string line;
    for (int i = 0; i < 7; ++i) line += group;
    ASSERT_EQ(line.size(), 70u);

    // No reset waits at all: a silent chip never boots, whatever the timing.
    EXPECT_EQ(failureOf([&] {
                  // Called directly and not through detect(), whose context would keep waits of up
                  // to 0.1 s.
                  loader::detect_chip(linkContext(0.0), server_->url(), {}, loader::ConnectMode::default_reset,
                                      loader::DEFAULT_CONNECT_ATTEMPTS);
              }),
              "Failed to connect to Espressif device: Timed out waiting for packet header");
    EXPECT_EQ(sink_.out(), kConnecting + line + "\n");

    // The failed loader was destroyed as the exception passed, so there is nothing to release; the
    // server still has to notice that the client left.
    awaitClientGone();
    sink_.clear();
    EXPECT_EQ(failureOf([&] {
                  auto chip = loader::_chip_to_rom_loader("esp32").create(linkContext(0.0), server_->url(), {});
                  // With the class chosen by option the message names the chip, where detection
                  // could say no more than "Espressif device". A single attempt still makes both
                  // kinds of reset.
                  chip->connect(loader::ConnectMode::default_reset, 1);
              }),
              "Failed to connect to ESP32: Timed out waiting for packet header");
    EXPECT_EQ(sink_.out(), kConnecting + "....._____\n");
}

TEST_F(LoaderOnSimulatedChip, ChipThatIgnoresResetsConnectsOnALaterAttempt) {
    struct Case {
        unsigned ignoredResets;
        // One group of five per failed attempt, then the retried first SYNC
        // of the attempt that connects ("_" on the slow-reset attempts).
        std::string progress;
    };
    const Case cases[] = {
        {0, "."},
        {1, "....._"},
        {2, "....._____."},
        {3, "....._____....._"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ignoredResets);
        sim::Scenario scenario;
        scenario.chip = sim::ChipKind::Esp32;
        // Normal and slow resets alternate, so the number of ignored ones decides which kind gets
        // through. With 3 ignored, the normal, slow and normal resets fail with five marks each,
        // and the fourth, a slow one, connects after a single "_".
        scenario.faults.ignoredDownloadResets = c.ignoredResets;
        start(scenario);
        sink_.clear();
        auto chip = detect();
        EXPECT_EQ(chip->CHIP_NAME(), "ESP32");
        EXPECT_EQ(sink_.out(), kConnecting + c.progress + "\nDetecting chip type... ESP32\n");
    }
}

TEST_F(LoaderOnSimulatedChip, WrongChipOptionNamesTheChipFound) {
    struct Case {
        sim::ChipKind actual;
        const char* option;
        std::string message;  // empty: only a warning, the connection proceeds
    };
    const Case cases[] = {
        {sim::ChipKind::Esp32C3, "esp32", "This chip is ESP32-C3 not ESP32. Wrong --chip argument?"},
        {sim::ChipKind::Esp32, "esp8266", "This chip is ESP32 not ESP8266. Wrong --chip argument?"},
        {sim::ChipKind::Esp32S2, "esp32c3", "This chip is ESP32-S2 not ESP32-C3. Wrong --chip argument?"},
        // The ESP32-C6 beta is not among the chips named in that message.
        {sim::ChipKind::Esp32C6Beta, "esp32", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        sim::Scenario scenario;
        scenario.chip = c.actual;
        start(scenario);
        sink_.clear();
        if (!c.message.empty()) {
            // The check happens while connecting, so a mismatch with a known chip never yields a
            // usable loader.
            EXPECT_EQ(failureOf([&] { connectAs(c.option); }), c.message);
            continue;
        }
        // The magic value is not one the check can name, so the loader warns and keeps the class
        // it was told to use. The value is padded to eight hex digits.
        auto chip = connectAs(c.option);
        EXPECT_EQ(sink_.out(),
                  fmt::format("{}{}\nWARNING: This chip doesn't appear to be a ESP32 (chip magic value "
                              "0x{:08x}). Probably it is unsupported by this version of romlink.\n",
                              kConnecting, kFirstSyncRetried, chip_->facts().detectMagic));
    }
}

// What the front end prints about a chip: description, features, crystal, MAC.
struct ReportCase {
    const char* name;
    sim::Scenario scenario;
    std::string description;
    std::string features;
    int crystal;
};

// Takes a plain function pointer, so the lambdas in the table cannot capture anything. The tweak
// reaches the efuse settings and nothing else of the scenario.
sim::Scenario esp32With(void (*tweak)(sim::EfuseSettings&)) {
    sim::Scenario scenario;
    scenario.chip = sim::ChipKind::Esp32;
    tweak(scenario.efuse);
    return scenario;
}

// For cases that need another chip or a setting outside the efuses, such as the crystal frequency.
sim::Scenario chipWith(sim::ChipKind kind, void (*tweak)(sim::Scenario&)) {
    sim::Scenario scenario;
    scenario.chip = kind;
    tweak(scenario);
    return scenario;
}

TEST_F(LoaderOnSimulatedChip, ChipReportLines) {
    const ReportCase cases[] = {
        {"esp32 default", esp32With([](sim::EfuseSettings&) {}), "ESP32-D0WD (revision 1)",
         "WiFi, BT, Dual Core, Coding Scheme None", 40},
        {"esp32 D0WDQ6 rev 0", esp32With([](sim::EfuseSettings& e) {
             // Package 0 is the D0WDQ6; the default scenario reports D0WD, revision 1.
             e.packageVersion = 0;
             e.chipRevision = 0;
         }),
         "ESP32-D0WDQ6 (revision 0)", "WiFi, BT, Dual Core, Coding Scheme None", 40},
        {"esp32 D0WD rev 3", esp32With([](sim::EfuseSettings& e) { e.chipRevision = 3; }),
         "ESP32-D0WD-V3 (revision 3)", "WiFi, BT, Dual Core, Coding Scheme None", 40},
        {"esp32 D0WDQ6 rev 3", esp32With([](sim::EfuseSettings& e) {
             e.packageVersion = 0;
             // Revision 3 adds "-V3" to the dual-core names. The revision 2 case further down
             // shows that it does not start earlier.
             e.chipRevision = 3;
         }),
         "ESP32-D0WDQ6-V3 (revision 3)", "WiFi, BT, Dual Core, Coding Scheme None", 40},
        {"esp32 S0WD single core", esp32With([](sim::EfuseSettings& e) { e.singleCore = true; }),
         "ESP32-S0WD (revision 1)", "WiFi, BT, Single Core, Coding Scheme None", 40},
        {"esp32 S0WDQ6 single core rev 3", esp32With([](sim::EfuseSettings& e) {
             e.packageVersion = 0;
             // A single core turns the D of the name into an S, and the "-V3" ending is then left
             // out even at revision 3.
             e.singleCore = true;
             e.chipRevision = 3;
         }),
         "ESP32-S0WDQ6 (revision 3)", "WiFi, BT, Single Core, Coding Scheme None", 40},
        {"esp32 rev 2", esp32With([](sim::EfuseSettings& e) { e.chipRevision = 2; }), "ESP32-D0WD (revision 2)",
         "WiFi, BT, Dual Core, Coding Scheme None", 40},
        {"esp32 D2WD", esp32With([](sim::EfuseSettings& e) { e.packageVersion = 2; }), "ESP32-D2WD (revision 1)",
         "WiFi, BT, Dual Core, Embedded Flash, Coding Scheme None", 40},
        {"esp32 U4WDH", esp32With([](sim::EfuseSettings& e) { e.packageVersion = 4; }),
         "ESP32-U4WDH (revision 1)", "WiFi, BT, Dual Core, Embedded Flash, Coding Scheme None", 40},
        {"esp32 PICO-D4", esp32With([](sim::EfuseSettings& e) { e.packageVersion = 5; }),
         "ESP32-PICO-D4 (revision 1)", "WiFi, BT, Dual Core, Embedded Flash, Coding Scheme None", 40},
        {"esp32 PICO-V3", esp32With([](sim::EfuseSettings& e) {
             e.packageVersion = 5;
             // For package 5 the revision changes the name itself, from PICO-D4 to PICO-V3.
             // Package 6 is PICO-V3-02 already at revision 1.
             e.chipRevision = 3;
         }),
         "ESP32-PICO-V3 (revision 3)", "WiFi, BT, Dual Core, Embedded Flash, Coding Scheme None", 40},
        {"esp32 PICO-V3-02", esp32With([](sim::EfuseSettings& e) { e.packageVersion = 6; }),
         "ESP32-PICO-V3-02 (revision 1)",
         "WiFi, BT, Dual Core, Embedded Flash, Embedded PSRAM, Coding Scheme None", 40},
        {"esp32 unknown package", esp32With([](sim::EfuseSettings& e) { e.packageVersion = 3; }),
         "unknown ESP32 (revision 1)", "WiFi, BT, Dual Core, Coding Scheme None", 40},
        {"esp32 3/4 coding, no BT, 160MHz, vref, blk3", esp32With([](sim::EfuseSettings& e) {
             // Scheme 1 reads "3/4"; the cases after this one cover 2 (Repeat) and 3 (Invalid).
             e.codingScheme = 1;
             e.bluetoothDisabled = true;
             // A frequency is listed only when the rated bit is set; the low bit then selects
             // 160MHz over 240MHz. With neither set, as in the default case, no frequency appears.
             e.cpuFreqRated = true;
             e.cpuFreqLow = true;
             e.vrefCalibration = 5;
             e.blk3PartiallyReserved = true;
         }),
         "ESP32-D0WD (revision 1)",
         "WiFi, Dual Core, 160MHz, VRef calibration in efuse, BLK3 partially reserved, Coding Scheme 3/4", 40},
        {"esp32 repeat coding, 240MHz", esp32With([](sim::EfuseSettings& e) {
             e.codingScheme = 2;
             e.cpuFreqRated = true;
         }),
         "ESP32-D0WD (revision 1)", "WiFi, BT, Dual Core, 240MHz, Coding Scheme Repeat (UNSUPPORTED)", 40},
        {"esp32 invalid coding", esp32With([](sim::EfuseSettings& e) { e.codingScheme = 3; }),
         "ESP32-D0WD (revision 1)", "WiFi, BT, Dual Core, Coding Scheme Invalid", 40},
        {"esp32 26MHz crystal", chipWith(sim::ChipKind::Esp32, [](sim::Scenario& s) { s.xtalMHz = 26; }),
         "ESP32-D0WD (revision 1)", "WiFi, BT, Dual Core, Coding Scheme None", 26},
        {"esp32-s2 FH16", chipWith(sim::ChipKind::Esp32S2, [](sim::Scenario& s) { s.efuse.packageVersion = 1; }),
         "ESP32-S2FH16", "WiFi, Embedded 2MB Flash, 105C temp rating", 40},
        {"esp32-c3 rev 3", chipWith(sim::ChipKind::Esp32C3, [](sim::Scenario& s) { s.efuse.chipRevision = 3; }),
         "ESP32-C3 (revision 3)", "Wi-Fi", 40},
        {"esp32-s3 beta 2", chipWith(sim::ChipKind::Esp32S3Beta2, [](sim::Scenario&) {}), "ESP32-S3(beta2)",
         "WiFi, BLE", 40},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the table is const and each case gets the same MAC on top of its own
        // settings.
        sim::Scenario scenario = c.scenario;
        scenario.efuse.mac = {0x24, 0x6f, 0x28, 0xab, 0xcd, 0xef};
        // Brings up a new chip and server for each case, so no release() is needed between them.
        start(scenario);
        auto chip = detect();
        EXPECT_EQ(chip->get_chip_description(), c.description);
        // The features come as a list; joining them checks their order along with their text.
        EXPECT_EQ(fmt::format("{}", fmt::join(chip->get_chip_features(), ", ")), c.features);
        EXPECT_EQ(chip->get_crystal_freq(), c.crystal);
        EXPECT_EQ(macText(chip->read_mac()), "24:6f:28:ab:cd:ef");
    }
}

TEST_F(LoaderOnSimulatedChip, FlashIdAndStatusThroughRawSpiCommands) {
    for (const ChipRow& row : kEveryChip) {
        SCOPED_TRACE(row.option);
        sim::Scenario scenario;
        scenario.chip = row.kind;
        scenario.flash.jedecId = 0x1840C8;
        // Three status bytes, the first one lowest in the value read.
        scenario.flash.status = {0x00, 0x02, 0x00};
        start(scenario);
        auto chip = detect();
        EXPECT_EQ(chip->flash_id(), 0x1840C8u);
        EXPECT_EQ(chip->read_status(1), 0x00u);
        // Two bytes are read, 00 then 02, which makes 0x0200.
        EXPECT_EQ(chip->read_status(2), 0x0200u);
        chip->write_status(0x1C, 1);
        EXPECT_EQ(chip->read_status(1), 0x1Cu);
        // Writes both bytes at once, so the 0x1C from the previous write is replaced by 0x34.
        chip->write_status(0x0234, 2);
        EXPECT_EQ(chip->read_status(2), 0x0234u);
        // Bits 0 and 1 (busy, write enable) are the flash's own, not written.
        chip->write_status(0x567898, 3, true);
        EXPECT_EQ(chip->read_status(3), 0x567898u);
        // The same id through the general command call: 24 is the number of bits to read back,
        // that is three bytes.
        EXPECT_EQ(chip->run_spiflash_command(loader::SPIFLASH_RDID, {}, 24), 0x1840C8u);
    }
}

TEST_F(LoaderOnSimulatedChip, BaudChangeTo921600IsFollowedByTheChip) {
    for (const ChipRow& row : kEveryChip) {
        if (row.kind == sim::ChipKind::Esp8266) continue;  // its ROM cannot change the rate
        SCOPED_TRACE(row.option);
        sim::Scenario scenario;
        scenario.chip = row.kind;
        start(scenario);
        auto chip = detect();
        // Drops the connection and detection lines, so the comparison covers the baud change
        // alone.
        sink_.clear();
        chip->change_baud(921600);
        EXPECT_EQ(sink_.out(), "Changing baud rate to 921600\nChanged.\n");
        // Both ends are checked: the rate of the host's port here and the rate the simulated ROM
        // has taken up on the next line.
        EXPECT_EQ(chip->port()->baudrate(), 921600u);
        EXPECT_EQ(chip_->romBaud(), 921600u);
        // Commands must still be answered after the switch, first a single register read and then
        // a flash id, which takes a raw SPI flash command.
        EXPECT_EQ(chip->read_reg(0x40001000), chip_->facts().detectMagic);
        // The scenario sets no flash id, so this relies on the simulator's default, whose low byte
        // is 0xEF.
        EXPECT_EQ(chip->flash_id() & 0xFFu, 0xEFu);
    }
}

TEST_F(LoaderOnSimulatedChip, Esp8266RomRefusesTheBaudChange) {
    sim::Scenario scenario;
    scenario.chip = sim::ChipKind::Esp8266;
    start(scenario);
    auto chip = detect();
    EXPECT_THROW(chip->change_baud(921600), loader::NotImplementedInROMError);
    // The refusal comes before either side has changed its rate, so the connection goes on working
    // as before.
    EXPECT_EQ(chip->read_reg(0x40001000), chip_->facts().detectMagic);
}

}  // namespace
