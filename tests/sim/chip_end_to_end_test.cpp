// The simulated chip reached as a product would reach it: through
// "rfc2217://127.0.0.1:PORT" with serial::openPort, over a real loopback
// socket served by sim::LineServer. Also romsim's command line.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "serial/port.h"
#include "sim/line/line_server.h"
#include "sim/cli/romsim_options.h"
#include "support/errors.h"
#include "tests/sim/chip_harness.h"

namespace sim::test {
namespace {

using namespace std::chrono_literals;

// Reads until `frames` frames have arrived or the port stays quiet for
// `quietReads` read time-outs.
Decoded readFrames(serial::Port& port, size_t frames, int quietReads = 50) {
    // A frame may be split across reads, so the bytes pile up here and the whole pile is decoded
    // again after each chunk. The result therefore covers everything read since the call began,
    // text included.
    Bytes raw;
    Decoded decoded;
    // Empty reads are added up over the whole call; arriving data does not set the count back.
    // With the fixture's read time-out of 0.1 s, 5 quiet reads end the wait after about half a
    // second and 50 after about five.
    for (int quiet = 0; quiet < quietReads && decoded.frames.size() < frames;) {
        // Asks for at least one byte, so an idle port waits out its read time-out instead of
        // racing through the quiet count.
        const Bytes chunk = port.read(port.inWaiting() > 0 ? port.inWaiting() : 1);
        if (chunk.empty()) {
            ++quiet;
            continue;
        }
        raw.insert(raw.end(), chunk.begin(), chunk.end());
        decoded = decode(raw);
    }
    return decoded;
}

// The link's classic reset: every RTS change is followed by a DTR write.
void classicReset(serial::Port& port) {
    port.setDTR(false);
    port.setRTS(true);
    port.setDTR(false);
    // On the usual two-transistor board circuit, DTR off with RTS on holds the chip in reset. The
    // opposite pair below then releases it with the boot pin held low, which selects download
    // mode.
    std::this_thread::sleep_for(100ms);
    port.setDTR(true);
    port.setRTS(false);
    port.setDTR(true);
    std::this_thread::sleep_for(50ms);
    port.setDTR(false);
}

// Chains chip, line server and host port. Each test calls start() itself, because the scenario has
// to be complete before the chip is built from it.
class OverRfc2217 : public ::testing::Test {
protected:
    void start(Scenario scenario) {
        chip_ = std::make_shared<Chip>(std::move(scenario));
        server_ = std::make_unique<LineServer>(chip_);
        port_ = serial::openPort(server_->url(), {.baud = 115200, .readTimeout = 0.1, .writeTimeout = 2.0});
    }
    void TearDown() override {
        // The hook set in PortVanishesMidTransfer captures the fixture and uses server_, so it is
        // emptied before the server goes. The null check covers a test that ended before start()
        // had made a chip.
        if (chip_) chip_->setVanishHook({});
        // The client side closes first, while the server it is connected to still exists.
        port_.reset();
        server_.reset();
    }

    std::shared_ptr<Chip> chip_;
    std::unique_ptr<LineServer> server_;
    std::unique_ptr<serial::Port> port_;
};

TEST_F(OverRfc2217, ResetSyncReadRegisterAndChangeBaud) {
    Scenario s;
    s.bootWindowMs = 60'000;  // the boot completes when the SYNC arrives, however slow the machine
    start(s);
    classicReset(*port_);
    port_->write(frame(request(0x08, syncData())));
    // Silence is the expected outcome here, so the wait is cut to 5 quiet reads. The boot text
    // arrives outside any frame and ends up in out.text.
    Decoded out = readFrames(*port_, 8, 5);
    EXPECT_TRUE(out.frames.empty()) << "the first SYNC after the reset goes unanswered";
    EXPECT_NE(std::string(out.text.begin(), out.text.end()).find("waiting for download"), std::string::npos);
    port_->write(frame(request(0x08, syncData())));
    // One SYNC brings eight answers. Waiting for the full set keeps leftovers from being taken for
    // the answer to the register read that follows.
    out = readFrames(*port_, 8);
    ASSERT_EQ(out.frames.size(), 8u) << "SYNC answers through the socket";

    port_->write(frame(request(0x0A, words({0x40001000}))));
    out = readFrames(*port_, 1);
    ASSERT_EQ(out.frames.size(), 1u);
    // The register value sits in bytes 4 to 7 of the answer header. The same register is read
    // again after the baud change, so an equal value shows that the link still carries data
    // correctly.
    EXPECT_EQ(get32(out.frames[0], 4), 0x00F01D83u);

    port_->write(frame(request(0x0F, words({921600, 0}))));
    // The answer is collected before the host switches its own rate, so command and answer both
    // travel at the old one.
    ASSERT_EQ(readFrames(*port_, 1).frames.size(), 1u);
    port_->setBaudrate(921600);  // the new rate travels to the chip over RFC 2217
    std::this_thread::sleep_for(50ms);
    // Drops whatever came in around the switch, so that the next frame decoded belongs to the
    // request below.
    port_->resetInputBuffer();
    port_->write(frame(request(0x0A, words({0x40001000}))));
    out = readFrames(*port_, 1);
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_EQ(get32(out.frames[0], 4), 0x00F01D83u);
}

TEST_F(OverRfc2217, PortVanishesMidTransfer) {
    Scenario s;
    s.startInDownloadMode = true;
    // The last argument is the occurrence: the first 0x03 block is answered normally and the
    // second one triggers the fault.
    s.faults.answers = {fault(0x03, AnswerFaultKind::Vanish, 2)};
    start(s);
    // Vanishing is turned into a dropped socket connection, which is how the host port gets to
    // notice it. The hook has to be in place before the second block is sent.
    chip_->setVanishHook([this] { server_->dropClient(); });

    port_->write(frame(request(0x02, words({0x2000, 2, 0x400, 0}))));
    ASSERT_EQ(readFrames(*port_, 1).frames.size(), 1u);
    port_->write(frame(dataRequest(0x03, 0, Bytes(0x400, 7))));
    ASSERT_EQ(readFrames(*port_, 1).frames.size(), 1u);
    // The port may already fail while this write is still in progress.
    EXPECT_THROW(
        {
            port_->write(frame(dataRequest(0x03, 1, Bytes(0x400, 7))));
            for (int i = 0; i < 100; ++i) {
                // The loss may surface in a read or in a write, so the loop alternates both. At up
                // to 0.1 s per quiet read, 100 rounds bound the wait to roughly ten seconds.
                port_->read(1);
                // A lone SLIP delimiter carries no request; it merely makes the port use the
                // connection.
                port_->write(Bytes{0xC0});
            }
        },
        serial::SerialError);
}

TEST(RomsimOptions, CommandLineBuildsTheScenario) {
    support::CapturingSink sink;
    const auto options = parseRomsimOptions({"--chip", "esp32s2", "--flash-size", "2MB", "--raw-port", "0",
                                             "--mac", "24:0a:c4:01:02:03", "--board-rev2", "--secure-download-mode",
                                             "--pace", "--port", "4000"},
                                            sink);
    EXPECT_EQ(options.scenario.chip, ChipKind::Esp32S2);
    EXPECT_EQ(options.scenario.flash.size, 2u << 20);
    EXPECT_EQ(options.rawPort, uint16_t(0));
    EXPECT_EQ(options.rfc2217Port, 4000);
    EXPECT_EQ(options.scenario.efuse.mac[5], 0x03);
    EXPECT_EQ(options.scenario.efuse.chipVerRev2, true);
    EXPECT_TRUE(options.scenario.secureDownloadMode);
    // The single --pace switch turns on pacing for both the link and the flash.
    EXPECT_TRUE(options.scenario.pacing.link && options.scenario.pacing.flash);

    const auto esp32 = parseRomsimOptions({"--pkg-version", "6", "--chip-revision", "3", "--single-core", "--no-bt",
                                           "--rated-freq", "160", "--vref", "31", "--blk3-part-reserved",
                                           "--coding-scheme", "3/4", "--unanswered-syncs", "0", "--sync-value",
                                           "0x55552007", "--crystal", "26"},
                                          sink)
                           .scenario;
    EXPECT_EQ(esp32.efuse.packageVersion, 6u);
    EXPECT_EQ(esp32.efuse.chipRevision, 3u);
    EXPECT_TRUE(esp32.efuse.singleCore && esp32.efuse.bluetoothDisabled && esp32.efuse.blk3PartiallyReserved);
    // A rating of 160 sets two flags, one saying that a rating exists and one saying that it is
    // the low one.
    EXPECT_TRUE(esp32.efuse.cpuFreqRated && esp32.efuse.cpuFreqLow);
    EXPECT_EQ(esp32.efuse.vrefCalibration, 31u);
    EXPECT_EQ(esp32.efuse.codingScheme, 1u);
    EXPECT_EQ(esp32.unansweredSyncs, 0u);
    EXPECT_EQ(esp32.syncAnswerValue, 0x55552007u);
    EXPECT_EQ(esp32.xtalMHz, 26u);
    EXPECT_EQ(parseRomsimOptions({}, sink).scenario.unansweredSyncs, 1u) << "real chips miss the first SYNC";

    // Several values lie one past a limit: revision 4 and vref 32 follow the accepted 3 and 31,
    // port 65536 no longer fits 16 bits, and the sync value needs 33 bits.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--flash-size", "lots"},
                                                std::vector<std::string>{"--mac", "24:0a"},
                                                std::vector<std::string>{"--chip", "esp31"},
                                                std::vector<std::string>{"--pkg-version", "16"},
                                                std::vector<std::string>{"--chip-revision", "4"},
                                                std::vector<std::string>{"--chip-revision", "-1"},
                                                std::vector<std::string>{"--vref", "32"},
                                                std::vector<std::string>{"--crystal", "0"},
                                                std::vector<std::string>{"--flash-id", "0x1000000"},
                                                std::vector<std::string>{"--unanswered-syncs", "21"},
                                                std::vector<std::string>{"--sync-value", "0x100000000"},
                                                std::vector<std::string>{"--port", "65536"},
                                                std::vector<std::string>{"--rated-freq", "80"}}) {
        // A refusal must arrive as an ExitRequest with status 2. An exception of another type
        // leaves the loop and fails the test.
        try {
            parseRomsimOptions(bad, sink);
            ADD_FAILURE() << bad[0] << " accepted";
        } catch (const support::ExitRequest& request) {
            EXPECT_EQ(request.status(), 2) << bad[0];
        }
    }
    // The revision limit depends on the chip: 7 passes for the ESP32-C3, while 4 was refused above
    // without --chip.
    EXPECT_EQ(parseRomsimOptions({"--chip", "esp32c3", "--chip-revision", "7"}, sink).scenario.efuse.chipRevision, 7u);
    EXPECT_EQ(parseFlashSize("512KB"), 512u * 1024);
    EXPECT_EQ(parseFlashSize("0x100000"), 1u << 20);
    EXPECT_EQ(parseFlashSize("0"), std::nullopt);
}

}  // namespace
}  // namespace sim::test
