// The update run through the real window with stand-in stages: every
// verdict path, what the logs show for it, and that the button comes back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <functional>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "app/failure_codes.h"
#include "serial/port.h"
#include "tests/app/app_fixture.h"
#include "tests/app/virtual_display.h"

namespace app {
namespace {

using testing_support::AppTest;
using testing_support::otherPort;
using testing_support::robotPort;
using testing_support::writeFirmware;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

class UpdateRunTest : public AppTest {
protected:
    // The end of the user log after a FAIL verdict.
    static std::string failTail(int code) { return failure::message(code) + "\n================\n\n\n"; }

    // The size is compared first because the subtraction is unsigned: a text shorter than the tail
    // would wrap round to a huge position, and compare() would throw instead of giving false.
    static bool endsWith(const std::string& text, const std::string& tail) {
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }

    // A run must leave the window ready for the next one whatever its verdict, so tests of passing
    // and failing runs alike end with this check.
    void expectIdleAfterRun() {
        EXPECT_EQ(buttonState(), "normal");
        EXPECT_FALSE(mapped(widgets::progressBar));
    }
};

TEST_F(UpdateRunTest, NoRobotPortEndsWithFail7BeforeAnyStage) {
    // The second port comes close on purpose: it names the chip in lower case and carries no USB
    // ids, which is not enough to count as a robot.
    ports = {otherPort("/dev/ttyS0"), {"/dev/ttyACM0", "cp2102 lower case is no match", std::nullopt, std::nullopt}};
    makeApp(passingStages());
    EXPECT_EQ(app->tovikUpdate(), 7);
    EXPECT_EQ(statusText(), "FAIL");
    // failure::message() brings its own two leading line feeds, so the tail starts with a blank
    // line before "ERROR:" and closes with the rule of equals signs.
    EXPECT_TRUE(endsWith(userLog(), failTail(7))) << userLog();
    EXPECT_THAT(calls.names, IsEmpty());
    expectIdleAfterRun();
}

TEST_F(UpdateRunTest, TwoRobotPortsEndWithFail8) {
    // The ordinary port between the robots is not counted: three ports are seen, two are robots,
    // and the verdict is 8.
    ports = {robotPort("/dev/ttyUSB0"), otherPort("/dev/ttyS0"), robotPort("/dev/ttyUSB1")};
    makeApp(passingStages());
    EXPECT_EQ(app->tovikUpdate(), 8);
    EXPECT_TRUE(endsWith(userLog(), failTail(8))) << userLog();
    EXPECT_THAT(calls.names, IsEmpty());
    expectIdleAfterRun();
}

TEST_F(UpdateRunTest, AnEnumerationThatFailsCountsAsNoRobot) {
    // Built by hand instead of through makeApp(), because the port listing itself has to throw
    // here.
    app = std::make_unique<OTC>(WindowOptions{testing_support::sharedDisplay()}, settings, log, passingStages(),
                                []() -> std::vector<serial::PortInfo> {
                                    throw serial::EnumerationUnsupported("listing is not supported here");
                                },
                                silent);
    EXPECT_EQ(app->tovikUpdate(), 7);
    // records() yields the first line of a record. The text of the exception follows on the next
    // line of the verbose log, which is why it is looked for there.
    EXPECT_THAT(records("ERROR"), ElementsAre("Could not list the serial ports:"));
    EXPECT_THAT(verboseLog(), HasSubstr("Could not list the serial ports:\nSerial port error: listing is not supported here"));
    expectIdleAfterRun();
}

TEST_F(UpdateRunTest, ProbeThatRaisesGivesTheUserLogLineThenFail10) {
    auto stages = passingStages();
    std::string probedPort;
    stages.findZemHardwareRevision = [&](StageContext&, const std::string& port, support::OutputSink& logfile,
                                         const WaitTask& waitTask) -> std::optional<int> {
        probedPort = port;
        logfile.out("Connecting....");
        waitTask();
        throw serial::SerialError("could not open port /dev/ttyUSB0: Device or resource busy");
    };
    makeApp(std::move(stages));
    EXPECT_EQ(app->tovikUpdate(), 10);
    EXPECT_EQ(probedPort, "/dev/ttyUSB0");
    EXPECT_TRUE(endsWith(userLog(), "\nERROR: Could not talk to Tovik. Try re-connecting the USB cable." + failTail(10)))
        << userLog();
    // The probe's text ended without a line feed, so the opening bracket of the next record's time
    // follows it directly.
    EXPECT_THAT(verboseLog(), HasSubstr("Connecting....["));
    EXPECT_THAT(verboseLog(), HasSubstr("ERROR:TovikV2OTC: Unexpected error in findZemHardwareRevision():\n"
                                        "Serial port error: could not open port /dev/ttyUSB0: Device or resource busy\n"));
    // The exception does not skip the rest of the probe step: it is turned into an unknown
    // revision, which is logged and then gives verdict 10.
    EXPECT_THAT(records("INFO"), ::testing::Contains("Detected ZEM revision: unknown"));
    EXPECT_FALSE(calls.called("fetchRelease"));
    EXPECT_FALSE(calls.called("espFlash"));
    expectIdleAfterRun();
}

TEST_F(UpdateRunTest, ProbeWithoutAnAnswerOrWithANonsenseRevisionGivesFail10) {
    // No answer and the answer 3 must end alike. With 3, a check that came too late would show as
    // a folder named rev3 in the download directory.
    for (std::optional<int> answer : {std::optional<int>(), std::optional<int>(3)}) {
        auto stages = passingStages();
        stages.findZemHardwareRevision = [answer](StageContext&, const std::string&, support::OutputSink&,
                                                  const WaitTask&) { return answer; };
        // The window of the pass before is destroyed first, so that two apps do not exist at the
        // same time.
        app.reset();
        makeApp(std::move(stages));
        EXPECT_EQ(app->tovikUpdate(), 10);
        // The advice about the cable belongs to a probe that throws; one that returns without a
        // usable revision gets the verdict alone.
        EXPECT_THAT(userLog(), ::testing::Not(HasSubstr("Could not talk to Tovik")));
        EXPECT_FALSE(std::filesystem::exists(base / "downloadedFirmware" / "rev3"));
        expectIdleAfterRun();
    }
}

TEST_F(UpdateRunTest, LocalSourceWithAnEmptyRevisionFolderCreatesItAndEndsWithFail9) {
    // The revision folder is left out on purpose. The bare localFirmware folder is enough to
    // select the local source, as the fwLocation() check shows before the run begins.
    std::filesystem::create_directories(base / "localFirmware");
    settings.localFolderProbe = base / "localFirmware";
    makeApp(passingStages());
    ASSERT_EQ(app->fwLocation(), "local");
    EXPECT_EQ(app->tovikUpdate(), 9);
    // The passing probe answers revision 1, hence rev1.
    const auto folder = base / "localFirmware" / "rev1";
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // The folder is empty, yet one file is named: the check ends at the first one it misses, and
    // neither fetching nor flashing is reached.
    EXPECT_THAT(records("ERROR"), ElementsAre((folder / "ZEM2FirmwareIDF.bin").string() + " is not a file"));
    EXPECT_THAT(userLog(), HasSubstr("\nUsing local firmware files"));
    EXPECT_TRUE(endsWith(userLog(), failTail(9)));
    EXPECT_FALSE(calls.called("fetchRelease"));
    EXPECT_FALSE(calls.called("espFlash"));
    expectIdleAfterRun();
}

TEST_F(UpdateRunTest, OnlyTheFirstMissingFileIsNamed) {
    std::filesystem::create_directories(base / "localFirmware");
    settings.localFolderProbe = base / "localFirmware";
    const auto folder = base / "localFirmware" / "rev2";
    writeFirmware(folder);
    std::filesystem::remove(folder / "ota_data_initial.bin");
    std::filesystem::remove(folder / "spiffs.bin");
    std::filesystem::create_directory(folder / "spiffs.bin");  // a folder is no file
    auto stages = passingStages();
    // Answering 2 sends the run to rev2, the folder prepared above.
    stages.findZemHardwareRevision = [](StageContext&, const std::string&, support::OutputSink&,
                                        const WaitTask&) -> std::optional<int> { return 2; };
    makeApp(std::move(stages));
    EXPECT_EQ(app->tovikUpdate(), 9);
    // The folder called spiffs.bin would fail as well. A single record shows that the check met
    // ota_data_initial.bin first and stopped there.
    EXPECT_THAT(records("ERROR"), ElementsAre((folder / "ota_data_initial.bin").string() + " is not a file"));
}

TEST_F(UpdateRunTest, PassWithAMissingSoundFileGivesOneWarningAndStaysPass) {
    // The real player takes the place of the silent one, so the warning comes from an actual
    // attempt to open the file.
    SdlSoundPlayer realSound;
    sound = &realSound;
    settings.soundFile = base / "completed_tone.mp3";  // not there
    makeApp(passingStages());
    EXPECT_EQ(app->tovikUpdate(), 0);
    EXPECT_EQ(statusText(), "PASS");
    // This is the order of a full run: probe, fetch, flash, servos. Each later stage depends on
    // the one before having passed.
    EXPECT_THAT(calls.names, ElementsAre("findZemHardwareRevision", "fetchRelease", "espFlash", "updateServos"));
    EXPECT_TRUE(endsWith(userLog(), "\n\n===== Update Successfully Completed! =====\n\n\n")) << userLog();
    const auto warnings = records("WARNING");
    // An assertion rather than an expectation, because the next line indexes the first element.
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0], "Couldn't play success sound:");
    EXPECT_THAT(verboseLog(), HasSubstr("Couldn't play success sound:\nSound error: cannot open " +
                                        settings.soundFile.string() + ": No such file or directory\n"));
    expectIdleAfterRun();
}

TEST(CompletionTone, TheAudioLibraryPrintsNothingOfItsOwn) {
    // In a child process whose standard error is a file: on a machine
    // without a sound card the audio library would print its "ALSA lib"
    // lines there; the player's own failure is a SoundError, nothing more.
    char errTemplate[] = "/tmp/tone_err_XXXXXX";
    // mkstemp() writes the chosen name back into the array, so it has to be a writable array and
    // not a pointer to a literal. The same name is used later to read and remove the file.
    const int errFd = ::mkstemp(errTemplate);
    ASSERT_GE(errFd, 0);
    // Flushing before the fork keeps the child from inheriting a copy of output still waiting in
    // the parent's buffers.
    std::fflush(nullptr);
    // The library writes to the descriptor itself, so descriptor 2 must be redirected, and doing
    // that in a child leaves the test's own standard error alone.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(errFd, STDERR_FILENO);
        // Created after the redirection, so whatever the library prints while it starts up lands
        // in the file too.
        SdlSoundPlayer player;
        try {
            // Playing and failing with a SoundError are both accepted, since the machine may or
            // may not have a sound card.
            player.play(std::filesystem::path(TOVIK_APP_ASSETS) / "completed_tone.mp3", {});
        } catch (const SoundError&) {
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first. A child
    // ended by a signal fails here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream printed(errTemplate);
    // The extra parentheses keep this from being read as a function declaration; the empty braces
    // are the end-of-stream iterator.
    const std::string text((std::istreambuf_iterator<char>(printed)), {});
    ::close(errFd);
    ::unlink(errTemplate);
    EXPECT_EQ(text.find("ALSA"), std::string::npos) << text;
}

TEST_F(UpdateRunTest, AStageCodeBecomesItsVerdict) {
    struct Case {
        const char* stage;
        int code;
    };
    // The codes come back unchanged, even one without a message of its own: updateServos giving 42
    // makes tovikUpdate() return 42, and the log says "Other Error".
    const Case cases[] = {{"fetchRelease", 4}, {"fetchRelease", 1}, {"espFlash", 2},      {"updateServos", 3},
                          {"updateServos", 5}, {"updateServos", 6}, {"updateServos", -1}, {"updateServos", 42}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stage) + " gives " + std::to_string(c.code));
        auto stages = passingStages();
        // The lambdas capture this copy by value, so they do not refer to the loop variable.
        const int code = c.code;
        if (std::string(c.stage) == "fetchRelease") {
            stages.fetchRelease = [code](StageContext&) { return code; };
        } else if (std::string(c.stage) == "espFlash") {
            stages.espFlash = [code](StageContext&, const std::string&) { return code; };
        } else {
            stages.updateServos = [code](StageContext&, const std::string&) { return code; };
        }
        calls = {};
        app.reset();
        makeApp(std::move(stages));
        EXPECT_EQ(app->tovikUpdate(), code);
        EXPECT_EQ(statusText(), "FAIL");
        EXPECT_TRUE(endsWith(userLog(), failTail(code))) << userLog();
        const auto info = records("INFO");
        // A verdict begins with two line feeds, so the first line of its record is just "User log:
        // " with nothing after it. Counting those bare lines counts the verdicts.
        EXPECT_EQ(std::count(info.begin(), info.end(), "User log: "), 1) << "exactly one verdict";
        expectIdleAfterRun();
    }
    EXPECT_EQ(failure::message(1), "\n\nERROR: Application Not Up to Date, Please Look for Update on "
                                   "https://docs.example.com/tovikv2/userguides/updating#updating_over_usb");
    EXPECT_EQ(failure::message(42), "\n\nERROR: Other Error");
}

TEST_F(UpdateRunTest, AStageThatThrowsEndsWithItsOwnFailureCode) {
    struct Case {
        const char* stage;
        int code;
    };
    // A thrown exception carries no code, so the stage it came from decides: 4 for fetching, 2 for
    // flashing, -1 for the servos.
    for (const Case& c : {Case{"fetchRelease", 4}, Case{"espFlash", 2}, Case{"updateServos", -1}}) {
        SCOPED_TRACE(c.stage);
        auto stages = passingStages();
        const std::string name = c.stage;
        const auto boom = [] { return std::runtime_error("the stage broke"); };
        // The return type is spelled out because a body that only throws would be deduced as void
        // and would not fit a stage returning int.
        if (name == "fetchRelease") stages.fetchRelease = [&](StageContext&) -> int { throw boom(); };
        if (name == "espFlash") stages.espFlash = [&](StageContext&, const std::string&) -> int { throw boom(); };
        if (name == "updateServos") stages.updateServos = [&](StageContext&, const std::string&) -> int { throw boom(); };
        app.reset();
        makeApp(std::move(stages));
        EXPECT_EQ(app->tovikUpdate(), c.code);
        // The record names the stage. An ordinary exception is introduced with "Unexpected
        // error:", where the serial errors above have "Serial port error:".
        EXPECT_THAT(verboseLog(), HasSubstr("ERROR:TovikV2OTC: Unexpected error in " + name +
                                            "():\nUnexpected error: the stage broke\n"));
        EXPECT_TRUE(endsWith(userLog(), failTail(c.code)));
        expectIdleAfterRun();
    }
}

TEST_F(UpdateRunTest, RobotUnpluggedDuringTheServoStageShowsFail7ThenOtherError) {
    auto stages = passingStages();
    stages.updateServos = [this](StageContext& stage, const std::string& port) {
        // detectSerialPort() lists the ports anew on each call, so emptying the list between the
        // two calls looks to the stage like a pulled cable.
        EXPECT_EQ(stage.detectSerialPort(), port);
        ports.clear();  // the cable is pulled
        EXPECT_EQ(stage.detectSerialPort(), std::nullopt);
        return failure::kOtherError;
    };
    makeApp(std::move(stages));
    EXPECT_EQ(app->tovikUpdate(), -1);
    // The second search writes the block for code 7 itself and the stage's result then adds the
    // one for -1. The log shows both, but the run returns -1.
    EXPECT_TRUE(endsWith(userLog(), failTail(7) + failTail(-1))) << userLog();
    expectIdleAfterRun();
}

TEST_F(UpdateRunTest, EveryRunStartsAfreshWithAllFilesDue) {
    auto stages = passingStages();
    int runs = 0;
    stages.fetchRelease = [&](StageContext& stage) {
        ++runs;
        // On the second run this fails if the flags cleared on the next line were carried over
        // from the first, which is how the test tells a fresh file set from a reused one.
        for (const auto& file : stage.run.firmwareSet) EXPECT_TRUE(file.needsDownload) << file.fileName;
        for (auto& file : stage.run.firmwareSet) file.needsDownload = false;
        // All the paths of the run hang from the revision folder, which exists by the time the
        // stage is called.
        EXPECT_EQ(stage.run.firmwareFolder, base / "downloadedFirmware" / "rev1");
        EXPECT_EQ(stage.run.ZEM2FirmwareNamePath(), base / "downloadedFirmware" / "rev1" / "ZEM2FirmwareIDF.bin");
        EXPECT_EQ(stage.run.SpiffsPathName(), base / "downloadedFirmware" / "rev1" / "spiffs.bin");
        EXPECT_EQ(stage.run.manifestPath, base / "downloadedFirmware" / "rev1" / "current_version.json");
        EXPECT_EQ(stage.run.flashLocation, base / "downloadedFirmware" / "rev1" / "flashLocations.csv");
        EXPECT_TRUE(std::filesystem::is_directory(stage.run.firmwareFolder));
        // Plays the part of the download by leaving a firmware set in the folder the run named.
        writeFirmware(stage.run.firmwareFolder);
        return 0;
    };
    makeApp(std::move(stages));
    EXPECT_EQ(app->tovikUpdate(), 0);
    // The same app runs again without a reset, as when the user presses the button twice; the tone
    // then plays once for each pass.
    EXPECT_EQ(app->tovikUpdate(), 0);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(silent.plays, 2);
}

TEST_F(UpdateRunTest, RecordsHaveTheirLayoutAndEveryUserLogLineHasItsCopy) {
    std::filesystem::create_directories(base / "localFirmware");
    settings.localFolderProbe = base / "localFirmware";
    makeApp(passingStages());
    // Written after the app was built: the folder alone selects the source, and the files are
    // looked for during the run.
    writeFirmware(base / "localFirmware" / "rev1");
    app->LogOutputBox("A line of our own");
    EXPECT_EQ(app->outputdata(), "A line of our own");
    EXPECT_EQ(app->tovikUpdate(), 0);

    // Time with milliseconds after a comma, then level, logger name and text. A passing run has no
    // text of several lines, so every line that is not empty must fit.
    const std::regex record(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}\] (INFO|WARNING|ERROR):TovikV2OTC: .*)");
    std::istringstream lines(verboseLog());
    std::string line;
    std::vector<std::string> copies;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        EXPECT_TRUE(std::regex_match(line, record)) << line;
    }
    // Each run begins with a dated separator, in both logs.
    const std::string separator = "----- Update started [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} -----";
    // The copies drop the line feeds and the equals signs around the text in the window. The
    // detected revision goes to this log alone. The separator spells digits as [0-9] because POSIX
    // expressions, used by MatchesRegex here, have no \d.
    EXPECT_THAT(records("INFO"), ElementsAre("User log: A line of our own", MatchesRegex("User log: " + separator),
                                             "Detected ZEM revision: 1", "User log: Using local firmware files",
                                             "User log: Update Successfully Completed"));
    // MatchesRegex has to match the whole text, so any extra line in the user log would fail the
    // test.
    EXPECT_THAT(userLog(), MatchesRegex("\nA line of our own\n" + separator +
                                        "\nUsing local firmware files\n\n===== Update Successfully Completed! =====\n\n\n"));
}

TEST_F(UpdateRunTest, AFailVerdictsCopyKeepsItsTwoLineFeeds) {
    ports.clear();
    makeApp(passingStages());
    app->tovikUpdate();
    // Other lines lose their line feeds when copied, but a verdict keeps both. Its record
    // therefore spreads over three lines: the bare "User log: ", an empty one and the error.
    EXPECT_THAT(verboseLog(), HasSubstr("INFO:TovikV2OTC: User log: \n\nERROR: No Tovik Detected\n"));
}

TEST_F(UpdateRunTest, APortSearchWithoutOneRobotSaysWhatItSaw) {
    // The product id comes before the vendor id in this structure, while the hint prints the
    // vendor first: 0x6001, 0x0403 becomes 0403:6001.
    const serial::PortInfo ftdi{"/dev/ttyUSB3", "FT232R USB UART", 0x6001, 0x0403};
    struct Case {
        const char* what;
        std::vector<serial::PortInfo> seen;
        int code;
        std::string hint;
    };
    // /dev/ttyS0 is no USB port, so the first row reads "No USB serial port was found" although
    // one port was seen. The second row needs just the start of the same hint.
    const Case cases[] = {
        {"nothing on USB", {otherPort("/dev/ttyS0")}, 7,
         "No USB serial port was found. Check that the USB cable carries data (a charge-only cable has no data wires; "
         "try another cable or another USB socket) and that the robot is switched on. If the robot's port still does "
         "not appear, install the CP210x USB to UART driver."},
        {"no port at all", {}, 7, "No USB serial port was found. "},
        {"an adapter of another kind", {otherPort("/dev/ttyS0"), ftdi}, 7,
         "The USB serial port found is not a Tovik's (its adapter is no CP210x): /dev/ttyUSB3 (FT232R USB UART, USB "
         "0403:6001). Check that the cable goes to the Tovik and that it is the cable that came with it."},
        {"two robots", {robotPort("/dev/ttyUSB0"), otherPort("/dev/ttyS0"), robotPort("/dev/ttyUSB1")}, 8,
         "2 Tovik robots are connected, on /dev/ttyUSB0 and /dev/ttyUSB1. Unplug all but one and run the update "
         "again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.reset();
        ports = c.seen;
        makeApp(passingStages());
        EXPECT_EQ(app->tovikUpdate(), c.code);
        // The line feed before the hint shows that it starts a line of its own; the verdict still
        // has to come last.
        EXPECT_THAT(userLog(), HasSubstr("\n" + c.hint)) << userLog();
        EXPECT_TRUE(endsWith(userLog(), failTail(c.code))) << userLog();
        // The verbose log lists every port seen with its USB identity.
        EXPECT_THAT(records("INFO"), testing::Contains(fmt::format("Serial ports seen: {}", c.seen.size())));
        // Ports that are not on USB have to be listed too, so the log shows what the search had to
        // choose from.
        for (const serial::PortInfo& port : c.seen) {
            EXPECT_THAT(records("INFO"), testing::Contains(HasSubstr(port.device))) << port.device;
        }
    }
    // The app of the last row, the one with two robots, is still alive here. Ids appear as vendor
    // then product in capital hex digits.
    EXPECT_THAT(records("INFO"), testing::Contains("  /dev/ttyUSB1 (CP2102N USB to UART Bridge Controller, USB 10C4:EA60)"));
}

TEST_F(UpdateRunTest, APortThatCannotBeOpenedNamesItsCause) {
    struct Case {
        const char* what;
        // A function rather than a stored exception, so that each row throws its own type and the
        // handlers see PortAccessDenied or PortBusy as such.
        std::function<void()> raise;
        std::string hint;
    };
    const Case cases[] = {
        {"permission denied",
         [] { throw serial::PortAccessDenied("could not open port /dev/ttyUSB0: Permission denied"); },
         "This user may not open /dev/ttyUSB0. Add yourself to the group '"},
        {"busy", [] { throw serial::PortBusy("could not open port /dev/ttyUSB0: the port is busy"); },
         "Another program has the port open: close it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.reset();
        auto stages = passingStages();
        stages.findZemHardwareRevision = [&](StageContext&, const std::string&, support::OutputSink&,
                                             const WaitTask&) -> std::optional<int> {
            // This throws in both rows, so the return below it is not reached and merely completes
            // the lambda.
            c.raise();
            return 1;
        };
        makeApp(std::move(stages));
        EXPECT_EQ(app->tovikUpdate(), 10);
        // The cause follows the general advice on the next line. The plain SerialError tested
        // earlier has no such hint and goes straight to the verdict. The permission hint is
        // compared up to the opening quote, leaving the group's name open.
        EXPECT_THAT(userLog(), HasSubstr("ERROR: Could not talk to Tovik. Try re-connecting the USB cable.\n" + c.hint))
            << userLog();
    }
}

TEST_F(UpdateRunTest, ClosingDuringARunAsksAndAnUnfinishedUpdateIsNamedAtTheNextStart) {
    auto stages = passingStages();
    stages.espFlash = [&](StageContext& stage, const std::string&) {
        // Closing from inside the flash stage puts the question to the user while the run is at
        // work. Its answer decides whether the stage finds itself cancelled on the next line.
        app->master().eval("::tovik::close");
        return stage.cancel.cancelled() ? failure::kFlashFailed : failure::kPass;
    };
    // Declined: the run goes on to its verdict and the window stays.
    answerYes = false;
    makeApp(stages);
    EXPECT_EQ(app->tovikUpdate(), 0);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_THAT(questions[0], HasSubstr("Tovik may not start until the update is run again"));
    EXPECT_FALSE(app->master().destroyed());
    // The marker file must be gone once the run has reached a verdict, otherwise the next start
    // would warn about an update that did finish.
    EXPECT_FALSE(std::filesystem::exists(base / ".update_unfinished"));

    // Confirmed: the run stops, the window closes, and the next start says so.
    answerYes = true;
    // The same app runs a second time. Confirming cancels the stage, which returns the flash
    // failure, 2, and the window is gone when tovikUpdate() returns.
    EXPECT_EQ(app->tovikUpdate(), 2);
    EXPECT_TRUE(app->master().destroyed());
    app.reset();
    makeApp(passingStages());
    // The whole log is compared, so the notice is the first and only thing a new window shows.
    EXPECT_EQ(userLog(), "\nThe last update did not finish: Tovik may not start until it is updated. Run the update "
                         "again.");
    // A run that ends in view of the user leaves nothing to say at the start after it.
    writeFirmware(base / "downloadedFirmware" / "rev1");
    EXPECT_EQ(app->tovikUpdate(), 0);
    app.reset();
    makeApp(passingStages());
    // The pass just before cleared the marker, so this start has nothing to report.
    EXPECT_EQ(userLog(), "");
}

TEST_F(UpdateRunTest, TheLogsAreCopiedAndSavedOnlyWhenAsked) {
    makeApp(passingStages());
    app->LogOutputBox("A line to keep");
    const auto saved = base / "saved-log.txt";
    // The label ends in the single ellipsis character, not in three dots.
    EXPECT_EQ(app->master().call({".outputFrame.saveLogButton", "cget", "-text"}), "Save log\u2026");
    saveAnswer.reset();  // the user cancels the file dialog
    app->master().call({".outputFrame.saveLogButton", "invoke"});
    EXPECT_FALSE(std::filesystem::exists(saved));

    saveAnswer = saved;
    // "invoke" runs the button's command as a click would, and the file dialog is answered from
    // saveAnswer.
    app->master().call({".outputFrame.saveLogButton", "invoke"});
    std::ifstream file(saved);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    // The heading ends its line and the user log itself starts with a line feed, which together
    // make the blank line expected here.
    EXPECT_THAT(text, testing::StartsWith("User log\n\nA line to keep"));
    EXPECT_THAT(text, HasSubstr("\nVerbose log\n"));
    EXPECT_THAT(text, HasSubstr("INFO:TovikV2OTC: User log: A line to keep"));

    app->master().call({".outputFrame.copyLogButton", "invoke"});
    // Read back through Tk's clipboard, so the test covers what another program would be given on
    // pasting.
    EXPECT_THAT(app->master().call({"clipboard", "get"}), HasSubstr("A line to keep"));
}

TEST_F(UpdateRunTest, ClosingTheWindowDuringARunStopsTheStagesAndClosesAfterTheVerdict) {
    auto stages = passingStages();
    bool cancelledSeen = false;
    stages.espFlash = [&](StageContext& stage, const std::string&) {
        // What the window manager's close button calls.
        EXPECT_EQ(app->master().eval("wm protocol . WM_DELETE_WINDOW"), "::tovik::close");
        app->master().eval("::tovik::close");
        // The window has to outlive the stage, because the run still writes its verdict there;
        // closing is put off until that is done.
        EXPECT_FALSE(app->master().destroyed());
        // Read right after the close call returns: the stage can see the request at once, without
        // waiting for another round of window events.
        cancelledSeen = stage.cancel.cancelled();
        return failure::kFlashFailed;
    };
    makeApp(std::move(stages));
    // The cancelled run still returns the stage's code in the ordinary way, and only after that is
    // the window expected to be gone.
    EXPECT_EQ(app->tovikUpdate(), 2);
    EXPECT_TRUE(cancelledSeen);
    EXPECT_TRUE(app->master().destroyed());
}

}  // namespace
}  // namespace app
