// The flash stage in a real run through the window: the release's partition
// table converted by the real partition tool, the flasher's argument list,
// the duration hint, the endings of the stage, and the safety net that
// writes through the ROM loader when the flasher stub does not start. The
// flasher is romlink itself against a simulated chip over rfc2217://, or,
// where a test must decide how the flasher fails, an entry point of the
// test's own handed to the stage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/failure_codes.h"
#include "app/stages/flash_stage.h"
#include "flasher/cli/romlink.h"
#include "loader/errors.h"
#include "serial/port.h"
#include "tests/app/stage_fixture.h"

namespace app {
namespace {

using testing_support::kPartitionsWithoutSpiffs;
using testing_support::kTypicalPartitions;
using testing_support::robotPort;
using testing_support::SimulatedChip;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Runs the flash stage inside a complete update, with the neighbouring stages replaced by passing
// ones, and judges it by the returned code, the user log, the log records and the verbose log.
// FlashStageTest::run writes the release, lets prepareFolder alter it and starts the update.
// TestFlasher takes the flasher's place where the argument list or the kind of failure matters;
// romlink with a SimulatedChip serves where connections or flash contents matter. A failed update
// ends the user log with the text that failTail builds.
std::string failTail(int code) { return failure::message(code) + "\n================\n\n\n"; }

// A flasher of the test's own: records every argument list and fails as the
// test says on each call.
struct TestFlasher {
    // One argument list per run, including runs that then fail, so its size is the number of times
    // the stage started the flasher.
    std::vector<std::vector<std::string>> calls;
    std::vector<std::function<void()>> failures;  // by call; none: the call succeeds

    // The returned function keeps a pointer to this object, so the TestFlasher must stay alive and
    // in place for as long as the stage may call it.
    ToolEntry entry() {
        return [this](const std::vector<std::string>& argv, const support::ToolContext& context) {
            calls.push_back(argv);
            context.sink.outLine("test flasher run " + std::to_string(calls.size()));
            // The current call is already counted, so call 1 uses failures[0]. A call beyond the
            // end of the list, or one with an empty function, succeeds. A failure is an exception
            // thrown into the stage, as a real flasher would do.
            if (calls.size() <= failures.size() && failures[calls.size() - 1]) failures[calls.size() - 1]();
        };
    }
};

class FlashStageTest : public testing_support::StageTest {
protected:
    // One run on board revision `revision` whose release holds the table,
    // with the real flash stage; the other stages pass.
    int run(const std::string& port, std::string_view partitionsCsv, FlashStageOptions options, int revision = 1) {
        auto stages = passingStages();
        stages.findZemHardwareRevision = [revision](StageContext&, const std::string&, support::OutputSink&,
                                                    const WaitTask&) -> std::optional<int> { return revision; };
        // Takes the place of the download. The table's text is captured as a view, so it must
        // outlive the update.
        stages.fetchRelease = [this, partitionsCsv](StageContext& stage) {
            testing_support::writeRelease(stage.run.firmwareFolder, partitionsCsv);
            // Runs after the valid release is written, so a test can overwrite or add files just
            // before the flash stage sees them.
            if (prepareFolder) prepareFolder(stage.run.firmwareFolder);
            return 0;
        };
        stages.espFlash = [options](StageContext& stage, const std::string& COMPortNumber) {
            return espFlash(stage, COMPortNumber, options);
        };
        ports = {robotPort(port)};
        // A test may call run several times; the app of the earlier run is destroyed before the
        // next one is built, so two never exist side by side.
        app.reset();
        makeApp(std::move(stages));
        return app->tovikUpdate();
    }

    // Fits runs on board revision 1, the default of run; a test that uses another revision has to
    // build its own path.
    std::filesystem::path folder() const { return base / "downloadedFirmware" / "rev1"; }
    // Starts after the line that announces the update, so that output of earlier stages does not
    // enter the comparisons.
    std::vector<std::string> stageLines() { return userLogLinesAfter("Preparing to update Tovik's software"); }

    // Empty unless a test sets it; once set, it applies to each later run of that test.
    std::function<void(const std::filesystem::path&)> prepareFolder;
};

TEST_F(FlashStageTest, TheFlasherGetsItsArgumentsAndTheHintFollowsTheRevision) {
    for (const int revision : {1, 2}) {
        SCOPED_TRACE(revision);
        TestFlasher flasher;
        FlashStageOptions options;
        options.flasher = flasher.entry();
        EXPECT_EQ(run("/dev/ttyUSB0", kTypicalPartitions, options, revision), 0);
        const auto folder = base / "downloadedFirmware" / ("rev" + std::to_string(revision));
        const auto path = [&](const char* name) { return (folder / name).string(); };
        ASSERT_THAT(flasher.calls, SizeIs(1));
        // The offsets of otadata, app0 and spiffs come from the release's table, while 0x1000 for
        // the bootloader and 0x8000 for the table are not listed in it. The ten words up to
        // "esp32" are general options and must stand before write_flash; what follows belongs to
        // that operation. Together they are 28 words, a count that HowFlasherFailuresEnd relies
        // on.
        EXPECT_THAT(flasher.calls[0],
                    ElementsAre("--port", "/dev/ttyUSB0", "--baud", "921600", "--before", "default_reset", "--after",
                                "hard_reset", "--chip", "esp32", "write_flash", "--flash_mode", "dio", "--flash_size",
                                "detect", "--flash_freq", "40m", "--skip-unchanged", "0x1000", path("bootloader.bin"),
                                "0x8000",
                                path("partition-table.bin"), "0xd000", path("ota_data_initial.bin"), "0x10000",
                                path("ZEM2FirmwareIDF.bin"), "0x310000", path("spiffs.bin")));
        EXPECT_THAT(stageLines(),
                    ElementsAre("About to start updating your Tovik",
                                revision == 1 ? "  This will take about 20 seconds" : "  This will take up to 2 minutes",
                                "  Please wait for this to complete",
                                "Stage 1/2 (ZEM firmware) of the update completed successfully!", "",
                                "===== Update Successfully Completed! =====", "", ""));
        // Checked on the raw text because stageLines() begins after this line and so cannot show
        // the empty line before it.
        EXPECT_THAT(userLog(), HasSubstr("\n\nPreparing to update Tovik's software\n"));
        // The record lists the whole table, including partitions such as nvs and app1 for which
        // the flasher gets no file.
        EXPECT_THAT(records("INFO"), Contains("Flash locations: nvs=0x9000, otadata=0xd000, phy_init=0xf000, "
                                              "app0=0x10000, app1=0x190000, spiffs=0x310000"));
        // Both tools' printed output stands in the verbose log.
        EXPECT_THAT(verboseLog(), HasSubstr("Parsing binary partition input..."));
        EXPECT_THAT(verboseLog(), HasSubstr("test flasher run 1\n"));
    }
}

TEST_F(FlashStageTest, ATableWithoutSpiffsEndsBeforeTheChipIsContacted) {
    SimulatedChip chip;
    EXPECT_EQ(run(chip.url(), kPartitionsWithoutSpiffs, {}), 2);
    EXPECT_THAT(stageLines(), ElementsAre("ERROR: Could not identify partition locations from csv", "",
                                          failure::message(2).substr(2), "================", "", ""));
    // Shows that the table itself was read well, with otadata and app0 present, so the missing
    // spiffs partition is what ended the stage.
    EXPECT_THAT(records("INFO"), Contains("Flash locations: nvs=0x9000, otadata=0xd000, app0=0x10000, "
                                          "storage=0x190000"));
    // Counted at the chip's end: with no connection accepted, nothing on the robot can have been
    // touched.
    EXPECT_EQ(chip.server->connectionsAccepted(), 0u);
}

TEST_F(FlashStageTest, AStaleCsvIsNeverUsedAndARefusedTableEndsWithFail2) {
    TestFlasher flasher;
    FlashStageOptions options;
    options.flasher = flasher.entry();
    prepareFolder = [](const std::filesystem::path& folder) {
        // This leftover CSV holds the three partitions the stage needs. If the stage read it after
        // the failed conversion, the flasher would be called and the update would return 0.
        std::ofstream(folder / "flashLocations.csv") << "# Partition Table\n# Name, Type, SubType, Offset, Size, Flags\n"
                                                        "otadata,data,ota,0xd000,8K,\napp0,app,ota_0,0x10000,1536K,\n"
                                                        "spiffs,data,spiffs,0x310000,960K,\n";
        // Replaces the valid table that run has just written, so the conversion must fail.
        std::ofstream(folder / "partition-table.bin", std::ios::trunc) << "not a partition table";
    };
    EXPECT_EQ(run("/dev/ttyUSB0", kTypicalPartitions, options), 2);
    const std::string csv = (folder() / "flashLocations.csv").string();
    EXPECT_THAT(stageLines(), ElementsAre("ERROR: Cannot extract memory location information (file '" + csv +
                                              "' not found)",
                                          "", failure::message(2).substr(2), "================", "", ""));
    // The record holds the first line of the message; the tool's own reason follows after the
    // colon in the verbose log.
    EXPECT_THAT(records("ERROR"),
                ElementsAre("The partition tool could not convert " + (folder() / "partition-table.bin").string() + ":"));
    EXPECT_THAT(verboseLog(), HasSubstr(":\nInput error: "));
    // The old CSV must be gone even though no new one took its place, or a later step could
    // mistake it for this release's.
    EXPECT_FALSE(std::filesystem::exists(csv));
    EXPECT_THAT(flasher.calls, IsEmpty());
}

TEST_F(FlashStageTest, HowFlasherFailuresEnd) {
    // The type of the exception marks a stub failure. A case below throws a FatalError whose text
    // reads the same and gets no second run.
    const auto stubFailure = [] { throw loader::StubStartError("none"); };
    struct Case {
        const char* name;
        bool romLoaderOnly;
        std::vector<std::function<void()>> failures;
        // What the update returns: 0 after a successful retry, 2 for the failures here.
        int code;
        // How often the flasher is started; 2 means that the stage tried again through the ROM
        // loader.
        size_t runs;
        std::vector<std::string> linesAfterWait;  // the stage's own user-log lines after "Please wait ..."
        std::vector<std::string> errors;          // ERROR records
        bool warned;
    };
    // A second run needs two things: a StubStartError, and a first run that was allowed to use the
    // stub. In the first case the list holds one failure, so call 2 succeeds and the update
    // returns 0 with one warning. A SerialError, on the first run or on the retry, adds "Error,
    // update error" to the user log; the other failures leave no line of their own there. An
    // ExitRequest is treated as one more unexpected error and does not end the process.
    const Case cases[] = {
        {"the stub does not start: written through the ROM loader", false, {stubFailure}, 0, 2,
         {"Stage 1/2 (ZEM firmware) of the update completed successfully!"}, {}, true},
        {"the stub does not start, and the ROM loader's port fails", false,
         {stubFailure, [] { throw serial::SerialError("could not open port /dev/ttyUSB0: No such device"); }}, 2, 2,
         {"Error, update error"}, {"Serial communication error"}, true},
        {"a romlink without a stub is no stub failure", false,
         {[] {
             throw loader::FatalError(
                 "This build of romlink holds no flasher stub for ESP32; run with --no-stub to use the ROM loader.");
         }},
         2, 1, {}, {"Unexpected error during ESP flash"}, false},
        {"an error that only reads like a stub failure is no stub failure", false,
         {[] { throw loader::FatalError("Failed to start stub. Unexpected response: none"); }}, 2, 1, {},
         {"Unexpected error during ESP flash"}, false},
        {"no second try without a stub", true, {stubFailure}, 2, 1, {}, {"Unexpected error during ESP flash"}, false},
        {"a port that cannot be opened", false,
         {[] { throw serial::SerialError("could not open port /dev/ttyUSB0: Device or resource busy"); }}, 2, 1,
         {"Error, update error"}, {"Serial communication error"}, false},
        {"a chip that does not answer", false,
         {[] { throw loader::FatalError("Failed to connect to ESP32: No serial data received."); }}, 2, 1, {},
         {"Unexpected error during ESP flash"}, false},
        {"a request to end the process", false, {[] { throw support::ExitRequest(2); }}, 2, 1, {},
         {"Unexpected error during ESP flash"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFlasher flasher;
        flasher.failures = c.failures;
        FlashStageOptions options;
        options.flasher = flasher.entry();
        options.romLoaderOnly = c.romLoaderOnly;
        EXPECT_EQ(run("/dev/ttyUSB0", kTypicalPartitions, options), c.code);
        ASSERT_THAT(flasher.calls, SizeIs(c.runs));
        // "--no-stub" goes before the operation, on the retry or from the start.
        for (size_t i = 0; i < flasher.calls.size(); ++i) {
            // Index 1 is the retry. With romLoaderOnly the option is there from the first run.
            const bool noStub = c.romLoaderOnly || i == 1;
            EXPECT_EQ(flasher.calls[i].size(), noStub ? 29u : 28u);
            // Words 0 to 9 are the general options, so index 10 holds either the operation or the
            // option put in front of it, which makes 29 words instead of 28.
            EXPECT_EQ(flasher.calls[i][10], noStub ? "--no-stub" : "write_flash");
        }
        auto lines = userLogLinesAfter("  Please wait for this to complete");
        // Cuts off the common ending of the log, leaving the stage's own lines. If the log were
        // too short, resize would fill up with empty strings and the comparison would fail.
        lines.resize(c.linesAfterWait.size());
        EXPECT_EQ(lines, c.linesAfterWait);
        if (c.code != 0) {
            // Needed for the cases that expect no lines: there the comparison above is of two
            // empty lists and holds whatever was logged. An empty first line shows that the stage
            // added nothing before the closing failure text.
            EXPECT_EQ(userLogLinesAfter("  Please wait for this to complete").front(),
                      c.linesAfterWait.empty() ? "" : c.linesAfterWait.front());
            EXPECT_TRUE(userLog().ends_with(failTail(c.code))) << userLog();
        }
        EXPECT_EQ(records("ERROR"), c.errors);
        EXPECT_EQ(records("WARNING").size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_THAT(records("WARNING")[0], HasSubstr("Failed to start stub. Unexpected response: none"));
        }
    }
}

TEST_F(FlashStageTest, RomlinkAgainstAChipWhoseStubNeverGreets) {
    // The simulated chip runs no stub: a jump into the uploaded stub stays
    // silent. When romlink says that the stub did not start, the stage
    // writes again through the ROM loader; any other failure (a romlink built
    // without stub images refuses the stub with a message of its own) ends
    // the stage after one run.
    SimulatedChip chip;
    const int code = run(chip.url(), kTypicalPartitions, {});
    const std::string text = verboseLog();
    size_t runs = 0;
    // Counts romlink's runs by the banner in the verbose log; searching on from at + 1 keeps it
    // from finding the same banner again.
    for (size_t at = text.find("romlink v"); at != std::string::npos; at = text.find("romlink v", at + 1)) ++runs;
    // Which branch applies depends on how this build's romlink fails, so the test reads that from
    // the log and then demands the matching number of runs, records and code.
    if (text.find("Failed to start stub") != std::string::npos) {
        ASSERT_THAT(records("WARNING"), SizeIs(1));
        EXPECT_THAT(records("WARNING")[0], HasSubstr("Failed to start stub"));
        EXPECT_EQ(runs, 2u);
        EXPECT_THAT(text, HasSubstr("Enabling default SPI flash mode..."));  // the ROM loader's run
        EXPECT_EQ(code, 0);
        EXPECT_THAT(stageLines(), Contains("Stage 1/2 (ZEM firmware) of the update completed successfully!"));
    } else {
        EXPECT_EQ(runs, 1u);
        EXPECT_THAT(records("WARNING"), IsEmpty());
        EXPECT_THAT(records("ERROR"), ElementsAre("Unexpected error during ESP flash"));
        EXPECT_EQ(code, 2);
    }
}

TEST_F(FlashStageTest, RomlinkWritesTheReleaseThroughTheRomLoader) {
    if (!testing_support::romlinkWritesFlash()) GTEST_SKIP() << "this build's romlink has no write_flash yet";
    SimulatedChip chip;
    FlashStageOptions options;
    options.romLoaderOnly = true;
    EXPECT_EQ(run(chip.url(), kTypicalPartitions, options), 0) << verboseLog();
    // Index 3 because three lines come first: the start, the duration hint and the request to
    // wait.
    EXPECT_THAT(stageLines().at(3), "Stage 1/2 (ZEM firmware) of the update completed successfully!");
    // The flash is read after the client has left, so that the comparison does not look at a
    // session still under way.
    chip.awaitClientGone();
    // The offsets are those of the typical table, with 0x8000 for the table itself. The bootloader
    // at 0x1000 is not compared.
    for (const auto& [offset, name] : {std::pair<uint32_t, const char*>{0x8000, "partition-table.bin"},
                                       {0xd000, "ota_data_initial.bin"},
                                       {0x10000, "ZEM2FirmwareIDF.bin"},
                                       {0x310000, "spiffs.bin"}}) {
        SCOPED_TRACE(name);
        std::ifstream in(folder() / name, std::ios::binary);
        const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Reads as many bytes as the file has, so flash beyond the end of the file plays no part.
        EXPECT_EQ(chip.chip->readFlash(offset, static_cast<uint32_t>(file.size())), file);
    }
}

TEST_F(FlashStageTest, ASecondRunWithTheSameReleaseWritesNothing) {
    if (!testing_support::romlinkWritesFlash()) GTEST_SKIP() << "this build's romlink has no write_flash yet";
    SimulatedChip chip;
    FlashStageOptions options;
    options.romLoaderOnly = true;
    // The second run proves something only if the first one really wrote the release, hence
    // ASSERT.
    ASSERT_EQ(run(chip.url(), kTypicalPartitions, options), 0) << verboseLog();
    const std::vector<std::string> firstLines = stageLines();
    // Makes sure that a writing run does print this text; otherwise its absence from the second
    // run would mean nothing.
    EXPECT_THAT(verboseLog(), HasSubstr("Wrote "));
    // A port still held by the first client would make the second run fail, as
    // RomlinkFailuresEndWithFail2 shows.
    chip.awaitClientGone();
    ASSERT_EQ(run(chip.url(), kTypicalPartitions, options), 0) << verboseLog();
    const std::string text = verboseLog();
    // Keeps the text from the last banner on, which is the second run's. If there is no banner,
    // rfind gives npos; std::min turns that into the text's length, so substr yields an empty
    // string instead of throwing and the count below fails.
    const std::string second = text.substr(std::min(text.rfind("romlink v"), text.size()));
    EXPECT_THAT(second, Not(HasSubstr("Wrote "))) << second;
    EXPECT_THAT(second, Not(HasSubstr("Flash will be erased"))) << second;
    size_t kept = 0;
    for (size_t at = second.find(": not written."); at != std::string::npos; at = second.find(": not written.", at + 1))
        ++kept;
    // One for each file handed to write_flash: bootloader, partition table, otadata, application
    // and spiffs.
    EXPECT_EQ(kept, 5u) << second;
    // The user sees the same lines whether the files were written or found unchanged.
    EXPECT_EQ(stageLines(), firstLines);
}

TEST_F(FlashStageTest, RomlinkFailuresEndWithFail2) {
    if (!testing_support::romlinkWritesFlash()) GTEST_SKIP() << "this build's romlink has no write_flash yet";
    FlashStageOptions options;
    options.romLoaderOnly = true;
    {
        // Another program holds the port.
        SimulatedChip chip;
        // The connection stays open until the end of this block, so romlink meets a port in use
        // throughout its run.
        const auto holder = serial::openPort(chip.url());
        EXPECT_EQ(run(chip.url(), kTypicalPartitions, options), 2);
        EXPECT_EQ(userLogLinesAfter("  Please wait for this to complete").front(), "Error, update error");
        EXPECT_THAT(records("ERROR"), ElementsAre("Serial communication error"));
    }
    {
        // The chip does not answer (one connection attempt is enough to show it).
        settings.env.set("ROMLINK_CONNECT_ATTEMPTS", "1");
        sim::Scenario unanswering;
        unanswering.faults.silent = true;
        SimulatedChip chip(unanswering);
        EXPECT_EQ(run(chip.url(), kTypicalPartitions, options), 2);
        // Unlike the busy port above, a silent chip adds no line of its own to the user log; the
        // cause is found in the verbose log.
        EXPECT_EQ(userLogLinesAfter("  Please wait for this to complete").front(), "");
        EXPECT_THAT(records("ERROR"), ElementsAre("Unexpected error during ESP flash"));
        EXPECT_THAT(verboseLog(), HasSubstr("Failed to connect to ESP32"));
        EXPECT_TRUE(userLog().ends_with(failTail(2))) << userLog();
    }
}

}  // namespace
}  // namespace app
