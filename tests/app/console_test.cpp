// The console mode: the same run without a window, its two logs on the
// terminal's streams and the failure code as exit status; and the real
// program started as a user starts it.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/console_ui.h"
#include "app/failure_codes.h"
#include "app/update_run.h"
#include "tests/app/app_fixture.h"

// Tests the update without a window at two levels. ConsoleTest::run puts a ConsoleUi on a
// capturing terminal and drives an UpdateRun with plugged-in stages and ports, so a test can check
// both logs, the returned code and the choices. runUpdater starts the real program instead and
// collects its two output streams and exit status. Both work in a scratch folder that SetUp makes
// and TearDown removes. Log, sound and terminal belong to the fixture, so a second run in one test
// adds to what the first left behind unless the test clears it.
extern char** environ;

namespace app {
namespace {

using testing_support::robotPort;
using testing_support::SilentSound;
using testing_support::writeFirmware;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// The first line of every run, and what a machine without a USB serial port hears before FAIL 7.
const std::string kSeparator = "----- Update started [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} -----";
// Written as a pattern, since the tests join it to others for MatchesRegex: the full stops and
// brackets of the message are escaped.
const std::string kNoUsbHint =
    "No USB serial port was found\\. Check that the USB cable carries data \\(a charge-only cable has no data "
    "wires; try another cable or another USB socket\\) and that the robot is switched on\\. If the robot's port "
    "still does not appear, install the CP210x USB to UART driver\\.";

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = std::filesystem::temp_directory_path() / ("tovik-console-" + std::to_string(::getpid()) + "-" +
                                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base);
        settings.BASE_DIR = base;
        // The folder is not made here. A test that wants a local run writes firmware below it, in
        // the subfolder of the board revision.
        settings.localFolderProbe = base / "localFirmware";
    }
    void TearDown() override { std::filesystem::remove_all(base); }

    // Each call builds a new UI and a new run. The ports are read when the run asks for them, so a
    // test can change them beforehand.
    int run(ConsoleChoices choices, UpdateStages stages) {
        ConsoleUi ui(terminal, log, std::move(choices));
        UpdateRun updateRun(ui, settings, std::move(stages), [this] { return ports; }, sound);
        return updateRun.tovikUpdate();
    }

    // Reports revision 2, so the firmware has to lie in a "rev2" folder. fetchRelease is left
    // unset, as a local run does not download; a remote run that gets as far as fetching must plug
    // it in.
    static UpdateStages localPassingStages() {
        UpdateStages stages;
        stages.findZemHardwareRevision = [](StageContext&, const std::string&, support::OutputSink& logfile,
                                            const WaitTask&) -> std::optional<int> {
            // Tool output goes to the log sink and not to the UI, so it belongs to the verbose
            // log.
            logfile.out("Connecting....\n");
            return 2;
        };
        stages.espFlash = [](StageContext& stage, const std::string&) {
            stage.ui.LogOutputBox("Flashing");
            return 0;
        };
        stages.updateServos = [](StageContext&, const std::string&) { return 0; };
        return stages;
    }

    std::filesystem::path base;
    AppSettings settings;
    Logger log;
    SilentSound sound;
    support::CapturingSink terminal;
    std::vector<serial::PortInfo> ports{robotPort("/dev/ttyUSB0")};
};

TEST_F(ConsoleTest, PrintsTheUserLogAndWithVerboseTheVerboseLog) {
    writeFirmware(base / "localFirmware" / "rev2");
    EXPECT_EQ(run({"local", false, false}, localPassingStages()), 0);
    // MatchesRegex compares the whole text, so an extra line, such as tool output, would fail the
    // test.
    EXPECT_THAT(terminal.out(),
                MatchesRegex(kSeparator + "\nUsing local firmware files\nFlashing\n\n===== Update Successfully Completed! =====\n"));
    EXPECT_EQ(terminal.err(), "");

    // Empties the streams so that the checks below see the second run alone; the sound counter is
    // not reset and therefore reaches 2.
    terminal.clear();
    EXPECT_EQ(run({"local", false, true}, localPassingStages()), 0);
    EXPECT_THAT(terminal.err(), HasSubstr("Connecting....\n"));
    EXPECT_THAT(terminal.err(), HasSubstr("INFO:TovikV2OTC: Detected ZEM revision: 2\n"));
    EXPECT_THAT(terminal.err(), HasSubstr("INFO:TovikV2OTC: User log: Flashing\n"));
    EXPECT_EQ(sound.plays, 2);
}

TEST_F(ConsoleTest, AFailureShowsItsMessageAndGivesItsCode) {
    // Without a port the run ends before the stages, so their output is absent and the hint stands
    // in front of the error.
    ports.clear();
    EXPECT_EQ(run({"remote", false, false}, localPassingStages()), failure::kNoTovik);
    EXPECT_THAT(terminal.out(), MatchesRegex(kSeparator + "\n" + kNoUsbHint + "\n\nERROR: No Tovik Detected\n================\n"));
}

TEST_F(ConsoleTest, TheTerminalGetsNoEscapeSequenceOrControlCharacter) {
    writeFirmware(base / "localFirmware" / "rev2");
    auto stages = localPassingStages();
    stages.espFlash = [](StageContext& stage, const std::string&) {
        // What a hostile robot or file could put into a line: a title change,
        // clear-screen, a cursor report request, a bell and a backspace.
        stage.ui.LogOutputBox("a\x1b]0;owned\x07" "b\x1b[2J\x1b[Hc\x1b[6nd\x07" "e\bf");
        // The verbose writer is a second way to the terminal, past LogOutputBox, and needs the
        // same cleaning. The CR LF at the end has to survive it.
        stage.ui.verboseWriter().out("verbose \x1b[2Jtext\r\n");
        return 0;
    };
    EXPECT_EQ(run({"local", false, true}, stages), 0);
    // The first bell closes the title change and vanishes with it. The second bell and the
    // backspace stand in plain text and show as \x07 and \x08, which gives "abcd\x07e\x08f".
    EXPECT_THAT(terminal.out(), HasSubstr("abcd\\x07e\\x08f\n"));
    EXPECT_THAT(terminal.err(), HasSubstr("verbose text\r\n"));
    EXPECT_EQ(terminal.out().find('\x1b'), std::string::npos);
    EXPECT_EQ(terminal.err().find('\x1b'), std::string::npos);
}

TEST_F(ConsoleTest, TheChoicesReachTheStages) {
    // The files are put where a remote run for revision 2 looks for them, so the fetch stage below
    // can simply report success.
    writeFirmware(base / "downloadedFirmware" / "rev2");
    auto stages = localPassingStages();
    bool forced = false;
    stages.fetchRelease = [](StageContext&) { return 0; };
    stages.updateServos = [&](StageContext& stage, const std::string&) {
        // servoForce() gives back the second choice, true in this run; forced starts as false, so
        // the check also fails if this stage is not called.
        forced = stage.ui.servoForce();
        return 0;
    };
    EXPECT_EQ(run({"remote", true, false}, stages), 0);
    EXPECT_TRUE(forced);
    EXPECT_THAT(terminal.out(), Not(HasSubstr("Using local firmware files")));
}

TEST(ConsoleExitStatus, IsTheFailureCodeOr255ForOtherErrors) {
    // Codes 0 to 10 pass unchanged, and 10 and 11 test the edge. A process status has eight bits,
    // so 300 would otherwise reach the shell as 44, which looks like a code of its own.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {7, 7}, {10, 10}, {-1, 255}, {11, 255}, {300, 255}};
    for (auto [code, status] : cases) EXPECT_EQ(exitStatusFor(code), status) << code;
}

struct ProcessResult {
    // Stays -1 when the program could not be started; runUpdater also uses it for one that did not
    // exit by itself.
    int status = -1;
    std::string out;
    std::string err;
};

ProcessResult runUpdater(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    int outPipe[2];
    int errPipe[2];
    EXPECT_EQ(::pipe(outPipe), 0);
    EXPECT_EQ(::pipe(errPipe), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child, in this order, before the program starts: its output streams
    // become the write ends, then the read ends it does not need are closed.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    // Changes the folder of the child alone, so the test process keeps its own. It happens before
    // the program is looked up, so a relative program path would count from cwd.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // argv points into these strings, so words must be complete before argv is filled and must
    // stay unchanged until the spawn.
    std::vector<std::string> words = {TOVIK_UPDATER_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ProcessResult result;
    if (spawned != 0) return result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    // Both pipes are watched together: if one were read to its end first, a program that filled
    // the other would block and neither side could go on. The end of a stream shows once its last
    // write end is closed, which is why the parent closed its own copies above. 60000 limits one
    // wait in milliseconds, not the whole run.
    while (open > 0 && ::poll(fds, 2, 60000) > 0) {
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report POLLHUP without POLLIN, so both lead to a read, which then
            // returns 0.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                ::close(fds[i].fd);
                // poll passes over negative descriptors, so the ended stream no longer wakes the
                // loop.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program ended by a signal has no exit status; -1 keeps it apart from the statuses 0 to
    // 255.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST_F(ConsoleTest, TheProgramRunsOneUpdateWithoutAWindow) {
    // No CP210x bridge on a test machine: the run ends with FAIL 7.
    const ProcessResult result = runUpdater({"--console", "--verbose"}, base);
    EXPECT_EQ(result.status, 7) << result.out << result.err;
    EXPECT_THAT(result.out, MatchesRegex(kSeparator + "\n" + kNoUsbHint + "\n\nERROR: No Tovik Detected\n================\n"));
    // The record keeps the line breaks of the message, so the error block stands in the verbose
    // log just as it does in the user log.
    EXPECT_THAT(result.err, HasSubstr("INFO:TovikV2OTC: User log: \n\nERROR: No Tovik Detected\n"));
}

TEST_F(ConsoleTest, TheProgramRefusesConsoleOptionsWithoutConsole) {
    // --verbose without --console is refused with status 2 and a message on the error stream that
    // names the option it needs.
    const ProcessResult result = runUpdater({"--verbose"}, base);
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.err, HasSubstr("need --console"));
}

}  // namespace
}  // namespace app
