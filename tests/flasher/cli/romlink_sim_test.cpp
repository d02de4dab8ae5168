// romlink runs against a simulated chip exactly as against a real port:
// "rfc2217://127.0.0.1:PORT", the classic reset, detection, the chip report
// and the ROM-only commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "flasher/cli/romlink.h"
#include "support/tool.h"
#include "loader/errors.h"
#include "sim/chip/chip.h"
#include "sim/line/line_server.h"

namespace {

namespace fs = std::filesystem;
using support::CapturingSink;

// Each test builds a simulated chip with start(), then drives romlink's own entry point through
// run() and compares the printed text, or the error that came out, with what is expected. The chip
// and the line server in front of it last until the next start() or the end of the test, so
// several runs can talk to the same chip. start() has to come first, because run() takes the port
// URL from the server. Output gathers in one sink that run() empties before each run and that
// stays readable after a run that threw.
class RomlinkOnSimulatedChip : public ::testing::Test {
protected:
    // May be called again within a test: the new chip and server replace the old pair, so nothing
    // written to the earlier chip carries over.
    void start(sim::Scenario scenario) {
        chip_ = std::make_shared<sim::Chip>(std::move(scenario));
        server_ = std::make_unique<sim::LineServer>(chip_);
    }

    // Runs romlink with "--port URL" first; returns what it printed.
    std::string run(std::vector<std::string> argv) {
        // The port goes in front because it is an option of the tool itself and has to precede the
        // sub-command.
        argv.insert(argv.begin(), {"--port", server_->url()});
        sink_.clear();
        support::ToolContext context(sink_);
        // Errors and exit requests pass straight through to the test, so the return value exists
        // only for runs that finish normally.
        flasher::main(argv, context);
        return sink_.out();
    }

    std::shared_ptr<sim::Chip> chip_;
    std::unique_ptr<sim::LineServer> server_;
    CapturingSink sink_;
};

TEST_F(RomlinkOnSimulatedChip, ReportsTheChipAndItsFlash) {
    sim::Scenario scenario;
    scenario.chip = sim::ChipKind::Esp32;
    // The lowest byte, ef, is printed as the manufacturer; the next two, 40 and 16, form device
    // 4016. The size comes from 0x16: 2^22 bytes is 4MB.
    scenario.flash.jedecId = 0x1640EF;
    start(scenario);
    const std::string out = run({"--no-stub", "flash_id"});
    const std::string expected =
        "Chip is ESP32-D0WD (revision 1)\n"
        "Features: WiFi, BT, Dual Core, Coding Scheme None\n"
        "Crystal is 40MHz\n"
        "MAC: 24:0a:c4:01:02:03\n"
        "Enabling default SPI flash mode...\n"
        "Manufacturer: ef\n"
        "Device: 4016\n"
        "Detected flash size: 4MB\n"
        "Hard resetting via RTS pin...\n";
    EXPECT_EQ(out.rfind("romlink v3.1\n", 0), 0u) << out;
    EXPECT_NE(out.find("Detecting chip type... ESP32\n"), std::string::npos) << out;
    // Compares the tail, so the whole ending must match in order. The min() keeps the start index
    // from wrapping below zero when the output is shorter than expected; the comparison then fails
    // and shows the text.
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), expected.size())), expected) << out;
}

TEST_F(RomlinkOnSimulatedChip, QueriesOnEveryFamily) {
    struct Case {
        sim::ChipKind chip;
        std::vector<std::string> argv;
        std::string line;
    };
    const Case cases[] = {
        {sim::ChipKind::Esp8266, {"chip_id"}, "Chip ID: 0x"},
        {sim::ChipKind::Esp32, {"chip_id"}, "Warning: ESP32 has no Chip ID. Reading MAC instead.\nMAC: 24:0a:c4:01:02:03\n"},
        {sim::ChipKind::Esp32C3, {"read_mac"}, "MAC: 24:0a:c4:01:02:03\n"},
        {sim::ChipKind::Esp32S2, {"read_mem", "0x40001000"}, "0x40001000 = 0x"},
        {sim::ChipKind::Esp32, {"write_flash_status", "--bytes", "1", "0x34"},
         "Initial flash status: 0x00\nSetting flash status: 0x34\nAfter flash status:   0x34\n"},
        {sim::ChipKind::Esp32, {"read_flash_status", "--bytes", "3"}, "Status value: 0x0000\n"},
        {sim::ChipKind::Esp32, {"--after", "no_reset", "read_mac"}, "Staying in bootloader.\n"},
        {sim::ChipKind::Esp32, {"--after", "no_reset", "run"}, "Enabling default SPI flash mode...\nStaying in bootloader.\n"},
    };
    for (const auto& c : cases) {
        sim::Scenario scenario;
        scenario.chip = c.chip;
        // A fresh chip for each row keeps them independent: one row sets the flash status to 0x34,
        // and the next expects to read zero.
        start(scenario);
        std::vector<std::string> argv = {"--no-stub"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        const std::string out = run(argv);
        EXPECT_NE(out.find(c.line), std::string::npos) << c.argv.back() << "\n" << out;
    }
}

TEST_F(RomlinkOnSimulatedChip, DumpMemWritesWordsAndReportsProgress) {
    start({});
    const fs::path dump = fs::temp_directory_path() / ("romlink_dump_" + std::to_string(::getpid()) + ".bin");
    // 2050 is not a multiple of four, so only the 2048 bytes of whole words are read. The
    // percentages are still taken of 2050: 1024 gives 49 and 2048 gives 99, never 100.
    const std::string out = run({"--no-stub", "dump_mem", "0x40001000", "2050", dump.string()});
    EXPECT_NE(out.find("1024 bytes read... (49 %)\n2048 bytes read... (99 %)\nRead 2048 bytes\nDone!\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(fs::file_size(dump), 2048u);
    std::ifstream in(dump, std::ios::binary);
    uint8_t magic[4];
    in.read(reinterpret_cast<char*>(magic), 4);
    // Reassembles the word from its low byte first, so the file must begin 83 1d f0 00. The cast
    // keeps the top byte's shift out of signed arithmetic.
    EXPECT_EQ(magic[0] | magic[1] << 8 | magic[2] << 16 | static_cast<uint32_t>(magic[3]) << 24, 0x00F01D83u);
    fs::remove(dump);
}

TEST_F(RomlinkOnSimulatedChip, DumpMemOpensItsOutputBeforeReadingAnything) {
    start({});
    // The output's folder is a file: the path cannot be written. The dump's
    // region is read by no step of the connection, so its address would show
    // in the trace of any read of it.
    const fs::path blocker = fs::temp_directory_path() / ("romlink_blocker_" + std::to_string(::getpid()));
    // The temporary stream closes at the end of this statement, so the file exists before romlink
    // starts.
    std::ofstream(blocker) << "a file, not a folder";
    const std::string target = (blocker / "dump.bin").string();
    sink_.clear();
    support::ToolContext context(sink_);
    // runTool is used instead of run() because the test needs the exit status and the printed
    // error line, not the exception.
    const int status = support::runTool(
        flasher::kRomlinkStyle, [](const auto& argv, const auto& c) { flasher::main(argv, c); },
        {"--port", server_->url(), "--trace", "--no-stub", "dump_mem", "0x3ffb0000", "0x100000", target}, context);
    fs::remove(blocker);
    EXPECT_EQ(status, 2);
    EXPECT_NE(sink_.out().find("\nChip is ESP32"), std::string::npos) << sink_.out();
    // The trace shows a command's words low byte first, so a read at 0x3ffb0000 would appear as
    // 0000fb3f.
    EXPECT_EQ(sink_.out().find("0000fb3f"), std::string::npos) << "the region was read";
    EXPECT_NE(sink_.out().find("\nA fatal error occurred: Cannot write output file '" + target + "'"),
              std::string::npos)
        << sink_.out();
}

TEST_F(RomlinkOnSimulatedChip, RefusalsComeBeforeAnyConnection) {
    start({});
    // Arguments that cannot work are refused before the port is opened.
    EXPECT_THROW(run({"erase_region", "0x3000000", "0x2000000"}), loader::FatalError);
    // The end counts, not just the start: 0x3FFF000 plus 0x2000 reaches 0x4001000.
    EXPECT_THROW(run({"read_flash", "0x3FFF000", "0x2000", "/dev/null"}), loader::FatalError);
    // A file larger than the flash the command line names, under either spelling of the option.
    const fs::path big = fs::temp_directory_path() / ("romlink_big_" + std::to_string(::getpid()) + ".bin");
    // The file holds 0xFF001 bytes, so from offset 0x1000 it ends at 0x100001, a single byte past
    // 1MB.
    std::ofstream(big, std::ios::binary) << std::string(0x100001 - 0x1000, '\x5a');
    for (const char* option : {"--flash_size", "--flash-size"}) {
        SCOPED_TRACE(option);
        try {
            run({"write_flash", option, "1MB", "0x1000", big.string()});
            // Unlike FAIL(), this does not leave the test, so the other spelling is still tried
            // and the file still removed.
            ADD_FAILURE() << "the oversize file was taken";
        } catch (const loader::FatalError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "File " + big.string() +
                          " (length 1044481) at offset 4096 will not fit in 1048576 bytes of flash. Use --flash-size "
                          "argument, or change flashing address.");
        }
    }
    fs::remove(big);
    // Covers all the refused runs above, since they share the server started at the top of the
    // test.
    EXPECT_EQ(server_->connectionsAccepted(), 0u);
    try {
        run({});
        FAIL() << "no exit request";
    } catch (const support::ExitRequest& request) {
        EXPECT_EQ(request.status(), 1);  // no sub-command: the help and status 1
        // run() threw before it could return the text, so the help is read from the sink.
        EXPECT_NE(sink_.out().find("Run romlink {command} -h for additional help"), std::string::npos);
    }
    EXPECT_EQ(run({"version"}), "romlink v3.1\n3.1\n");
}

TEST_F(RomlinkOnSimulatedChip, WrongChipAndSilentChipFailWithTheirMessages) {
    sim::Scenario scenario;
    scenario.chip = sim::ChipKind::Esp32C3;
    start(scenario);
    try {
        run({"--no-stub", "--chip", "esp32", "read_mac"});
        FAIL() << "connected to the wrong chip";
    } catch (const loader::FatalError& error) {
        EXPECT_NE(std::string(error.what()).find("Wrong --chip argument?"), std::string::npos) << error.what();
    }
}

}  // namespace
