// The servo stage in a real run: the window, the robot's port found in a
// ports file, a scripted robot console behind a real RFC 2217 line, and the
// stage's time limits on a clock that runs them a hundred times faster. Every
// ending of the stage: passed, too few servos, timed out, the console not
// there, and the robot's port vanishing, renamed, doubled or unplugged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "app/stages/robot_console_link.h"
#include "app/console_ui.h"
#include "app/failure_codes.h"
#include "app/stages/ports_file.h"
#include "app/stages/servo_stage.h"
#include "sim/robot/robot_ports_file.h"
#include "support/atomic_file.h"
#include "tests/app/stage_fixture.h"

namespace app {
namespace {

using testing_support::ConsoleLine;
using testing_support::FastClock;
using testing_support::ScriptedConsole;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Carries colour codes and CRLF line ends, so the tests see whether the stage strips them. The
// stage takes the version it shows, V2.3.1, from the second line.
constexpr std::string_view kBootText =
    "\x1b[0;32mI (31) boot: 2nd stage bootloader v4.2\x1b[0m\r\n"
    "\x1b[0;32mI (412) SysModManager: ZemFirmwareESP32 V2.3.1\x1b[0m\r\n";
// Holds no "finished" line, so it does not end the update by itself. Each test adds the completion
// it needs, or leaves it out to reach the time limit.
constexpr std::string_view kReport =
    "I (30120) HWFirmwareFile: Application Version: 1.4.0\r\n"
    "{\"hwFwStat\":{\"state\":\"done\",\"ok\":1}}\r\n"
    "I (30500) service fwUpdate servo 1 ok\r\n";

// The text a failed run leaves at the end of the user log. Two of them in a row are expected where
// the port check gives its own verdict before the final one.
std::string failTail(int code) { return failure::message(code) + "\n================\n\n\n"; }

// Runs the real servo stage inside an app whose other stages simply pass. The robot's port comes
// from portsFile, which a test can rewrite during a run to act as a cable being moved.
class ServoStageTest : public testing_support::StageTest {
protected:
    void SetUp() override {
        StageTest::SetUp();
        portsFile = base / "ports.json";
    }

    // Goes through the simulator's own publisher, with product and vendor ids; listRobots below
    // writes only the device and the description.
    void plugIn(const std::string& device) {
        sim::publishPort(portsFile.string(), {device, std::string(sim::kRobotPortDescription),
                                              sim::kRobotPortProductId, sim::kRobotPortVendorId});
    }
    // Replaces the whole list at once.
    void listRobots(const std::vector<std::string>& devices) {
        // A comma goes in only once the text is longer than the opening bracket. An empty list
        // gives "[]", which stands for no robot plugged in. Device names are not escaped, so they
        // must hold no quotes.
        std::string json = "[";
        for (const std::string& device : devices) {
            json += (json.size() > 1 ? "," : "") + std::string("{\"device\": \"") + device +
                    "\", \"description\": \"" + std::string(sim::kRobotPortDescription) + "\"}";
        }
        // The stage's port check may read the file while a test thread replaces it. Half a list
        // could look like a vanished port, so the change has to appear in one piece.
        support::writeFileAtomically(portsFile.string(), json + "]");
    }

    // One update run whose servo stage talks to the line; the other stages pass.
    int run(ConsoleLine& line, bool forced = false) {
        // The line's URL serves as the device name, so the stage finds the scripted console as it
        // would find a robot. The list is written before the app starts its run.
        listRobots({line.server->url()});
        if (!app) {
            auto stages = passingStages();
            // Calls the fixture's servo object instead of making a new one, so the state of its
            // console lasts from one run to the next.
            stages.updateServos = [this](StageContext& stage, const std::string& port) {
                return servo->updateServos(stage, port);
            };
            makeAppWith(std::move(stages), portsFileLister(portsFile));
        }
        // Invoking the check box toggles it, so it is touched only when its state differs from the
        // one asked for. An app kept from an earlier run still has its old setting.
        if (forced != app->servoForce()) app->master().call({widgets::servoForceCheck, "invoke"});
        return app->tovikUpdate();
    }

    // Leaves out what the earlier stages logged, so tests can compare the servo stage's lines
    // exactly.
    std::vector<std::string> stageLines() { return userLogLinesAfter("Initiating stage 2/2 (Servo Update)"); }

    std::filesystem::path portsFile;
    // Made once per test and independent of app, so app.reset() does not clear it.
    std::shared_ptr<ServoStage> servo = std::make_shared<ServoStage>(ServoStageOptions{std::make_shared<FastClock>(), {}});
};

TEST_F(ServoStageTest, NormalUpdatePassesWhateverCountTheRobotReports) {
    // The three texts are what the console says on opening, after the plain command and after the
    // forced one.
    ConsoleLine line({std::string(kBootText), std::string(kReport) + "service fwUpdate finished: 0 were updated ok\r\n", ""});
    EXPECT_EQ(run(line), 0);
    EXPECT_EQ(statusText(), "PASS");
    // The exact match also shows that the command goes out once, and without the "/force" ending.
    EXPECT_THAT(line.console->commands(), ElementsAre("hwfwupd/RezurEvuro/stm8-servoboard.sfw/\n"));
    // The firmware names its version while the boot wait counts down, at a
    // moment of the robot's choosing: shown once, anywhere in the wait.
    std::vector<std::string> lines = stageLines();
    const auto version = std::find(lines.begin(), lines.end(), "    Tovik reports firmware version V2.3.1");
    ASSERT_NE(version, lines.end()) << userLog();
    // Only one copy is removed, so a version line shown twice would still fail the exact
    // comparison below.
    lines.erase(version);
    EXPECT_THAT(lines,
                ElementsAre("  Talking to ZEM on port " + line.server->url() + " (baudrate 115200)",
                            "  Waiting for Tovik to start: 25 s", "  Waiting for Tovik to start: 20 s",
                            "  Waiting for Tovik to start: 15 s", "  Waiting for Tovik to start: 10 s",
                            "  Waiting for Tovik to start: 5 s", "  Updating Servos. This can take up to 5 minutes.",
                            "    Please wait until you see a pass or fail",
                            "    I (30120) HWFirmwareFile: Application Version: 1.4.0",
                            "    Servo firmware update results ...........",
                            "    {\"hwFwStat\":{\"state\":\"done\",\"ok\":1}}", "    I (30500) service fwUpdate servo 1 ok",
                            "    service fwUpdate finished: 0 were updated ok", "  Servos have been updated",
                            "Stage 2/2 (Servo Update) completed successfully!", "",
                            "===== Update Successfully Completed! =====", "", ""));
    // Every console line reaches the verbose log, cleaned; the firmware's
    // own version line only there.
    EXPECT_THAT(records("INFO"), Contains("ZEM comms: 'I (31) boot: 2nd stage bootloader v4.2'"));
    EXPECT_THAT(records("INFO"), Contains("ZEM comms: 'I (412) SysModManager: ZemFirmwareESP32 V2.3.1'"));
    EXPECT_THAT(userLog(), Not(HasSubstr("SysModManager")));
    EXPECT_EQ(buttonState(), "normal");
    line.server->stop();
    EXPECT_EQ(line.server->deviceFailure(), "");
}

// The count of 0 updated servos is the same as in the passing test above; it is the "9 failed"
// that turns the result into 6, though the update was not forced.
TEST_F(ServoStageTest, ACompletionThatReportsFailedServosFailsANormalUpdateToo) {
    ConsoleLine line({std::string(kBootText),
                      std::string(kReport) + "service fwUpdate finished: 0 were updated ok, 9 failed\r\n", ""});
    EXPECT_EQ(run(line), 6);
    EXPECT_EQ(statusText(), "FAIL");
    EXPECT_THAT(line.console->commands(), ElementsAre("hwfwupd/RezurEvuro/stm8-servoboard.sfw/\n"));
    const std::vector<std::string> tail = {std::string(kServosFailedLine),
                                           "    service fwUpdate finished: 0 were updated ok, 9 failed",
                                           "  Servos have been updated"};
    const auto lines = stageLines();
    // Looks for the three lines directly after each other, so the warning must stand right before
    // the completion it belongs to.
    EXPECT_NE(std::search(lines.begin(), lines.end(), tail.begin(), tail.end()), lines.end()) << userLog();
    EXPECT_THAT(userLog(), Not(HasSubstr("completed successfully")));
    EXPECT_TRUE(userLog().ends_with(failTail(6))) << userLog();
}

// Tries both sides of the limit: 9 updated servos pass and 8 give code 6. The same counts do not
// matter in a normal update.
TEST_F(ServoStageTest, ForcedUpdateNeedsNineServos) {
    struct Case {
        std::string completion;
        int code;
    };
    for (const Case& c : {Case{"service fwUpdate finished: 9 were updated ok", 0},
                          Case{"service fwUpdate finished: 8 were updated ok", 6}}) {
        SCOPED_TRACE(c.completion);
        // Makes run() build a new app, so the second case does not look at the first one's window.
        app.reset();
        // The report is only in the third text. If the stage sent the plain command it would get
        // no completion, and the case would fail.
        ConsoleLine line({std::string(kBootText), "", std::string(kReport) + c.completion + "\n"});
        EXPECT_EQ(run(line, true), c.code);
        EXPECT_THAT(line.console->commands(), ElementsAre("hwfwupd/RezurEvuro/stm8-servoboard.sfw//force\n"));
        std::vector<std::string> tail = {"    " + c.completion, "  Servos have been updated"};
        // Only the case with 8 servos expects the warning, placed before the completion line.
        if (c.code == 6) tail.insert(tail.begin(), "-- FEWER THAN EXPECTED SERVOS --");
        const auto lines = stageLines();
        const auto forcing = std::find(lines.begin(), lines.end(), "    Forcing servo update");
        ASSERT_NE(forcing, lines.end()) << userLog();
        EXPECT_EQ(*(forcing - 1), "    Please wait until you see a pass or fail");
        EXPECT_NE(std::search(lines.begin(), lines.end(), tail.begin(), tail.end()), lines.end()) << userLog();
        if (c.code == 6) {
            EXPECT_THAT(userLog(), Not(HasSubstr("completed successfully")));
            EXPECT_TRUE(userLog().ends_with(failTail(6))) << userLog();
        }
    }
}

// The boot text holds a completion with a full count, and the report after the command has none. A
// stage that searched everything received would pass here instead of ending with 5.
TEST_F(ServoStageTest, NoCompletionAfterTheCommandTimesOut) {
    // A completion during the boot wait does not count: only one after the command.
    ConsoleLine line({std::string(kBootText) + "service fwUpdate finished: 9 were updated ok\n", std::string(kReport), ""});
    EXPECT_EQ(run(line), 5);
    EXPECT_THAT(line.console->commands(), ElementsAre("hwfwupd/RezurEvuro/stm8-servoboard.sfw/\n"));
    EXPECT_THAT(userLog(), Not(HasSubstr("Servos have been updated")));
    EXPECT_TRUE(userLog().ends_with(failTail(5))) << userLog();
    // The progress bar has to go away on a failure too, not just after a pass.
    EXPECT_FALSE(mapped(widgets::progressBar));
}

// The port is listed but nothing answers, so the run gets past finding the robot and fails on
// opening the line.
TEST_F(ServoStageTest, AConsoleThatCannotBeOpenedGivesFail3) {
    std::string url;
    {
        // Lives only long enough to provide a URL of the right form. run() is not used here, as it
        // needs a line that is still there.
        ConsoleLine gone({"", "", ""});
        url = gone.server->url();
    }  // nothing listens there any more
    plugIn(url);
    auto stages = passingStages();
    stages.updateServos = [this](StageContext& stage, const std::string& port) { return servo->updateServos(stage, port); };
    makeAppWith(std::move(stages), portsFileLister(portsFile));
    EXPECT_EQ(app->tovikUpdate(), 3);
    const auto lines = stageLines();
    // Must stop the test when there are no lines, since lines[0] is read next.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("Serial Port " + url + " could not open port")) << lines[0];
    EXPECT_TRUE(userLog().ends_with(failTail(3))) << userLog();
}

TEST_F(ServoStageTest, ACommandThatCannotBeSentGivesFail3) {
    // The line goes during the boot wait while the port stays listed.
    ConsoleLine line({std::string(kBootText), "", ""});
    std::thread pull([&] {
        // On a timeout the thread just returns; the line then stays up and the checks below report
        // the failure.
        if (!line.console->awaitOpened(30.0)) return;
        // Let the stage's open return first (its boot wait is far longer).
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Comes well inside the boot wait: its 25 s last about 250 ms on the fast clock, against
        // the 20 ms slept here. The stage therefore meets the dead line when it sends the command.
        line.server->dropClient();
    });
    const int code = run(line);
    // The thread uses line by reference, so it must have ended before line is destroyed.
    pull.join();
    // The port stays in the list, so the result is the failed send and not one of the port check's
    // verdicts.
    EXPECT_EQ(code, 3);
    EXPECT_THAT(records("ERROR"), Contains("Could not send the servo update command:"));
    EXPECT_THAT(line.console->commands(), ::testing::IsEmpty());
    EXPECT_TRUE(userLog().ends_with(failTail(3))) << userLog();
    EXPECT_FALSE(mapped(widgets::progressBar));
}

TEST_F(ServoStageTest, ThePortCheckEndsTheStageWhenTheRobotsPortChanges) {
    struct Case {
        const char* name;
        bool dropLine;               // the connection goes too, as when the cable is pulled
        std::vector<std::string> devices;  // the robot ports listed afterwards ("" stands for the robot's own)
        // The failure messages in the order they close the log. The run returns -1 in all four
        // cases, so the messages are what tells them apart.
        std::vector<int> verdicts;
    };
    const Case cases[] = {
        {"the port vanishes", false, {}, {7, -1}},
        {"the cable is pulled", true, {}, {7, -1}},
        {"the port has another name", false, {"rfc2217://127.0.0.1:1"}, {-1}},
        {"a second robot is plugged in", false, {"", "rfc2217://127.0.0.1:1"}, {8, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.reset();
        std::filesystem::remove(portsFile);
        // Both replies to a command are empty, so no completion can end the stage before the port
        // check does.
        ConsoleLine line({std::string(kBootText), "", ""});
        const std::string robot = line.server->url();
        std::thread change([&] {
            // Waits for the command, so that the change falls in the wait for the completion and
            // not in the boot wait.
            if (!line.console->awaitCommands(1, 30.0)) return;
            // Let the stage's write of the command return before the line
            // goes: a pulled cable during the write itself is another ending.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (c.dropLine) line.server->dropClient();
            std::vector<std::string> devices;
            // The robot's URL is known only at run time, hence the "" in the table. The fourth
            // case becomes the robot's own port plus a second one, and the third lists the other
            // name alone.
            for (const std::string& device : c.devices) devices.push_back(device.empty() ? robot : device);
            listRobots(devices);
        });
        const int code = run(line);
        change.join();
        EXPECT_EQ(code, -1) << verboseLog();
        std::string tail;
        // For the verdicts 7 and -1 the log must end with both messages, in that order.
        for (int verdict : c.verdicts) tail += failTail(verdict);
        EXPECT_TRUE(userLog().ends_with(tail)) << userLog();
        EXPECT_THAT(userLog(), Not(HasSubstr("Servos have been updated")));
        EXPECT_EQ(buttonState(), "normal");
        EXPECT_FALSE(mapped(widgets::progressBar));
    }
}

// The first run ends at its completion line while text without a line end is still held. That rest
// must be kept and joined to the first text of the next run.
TEST_F(ServoStageTest, AnUnfinishedLineWaitsForTheNextRun) {
    ConsoleLine first({"", "service fwUpdate finished: 2 were updated ok\nI (9) half a", ""});
    EXPECT_EQ(run(first), 0);
    EXPECT_EQ(servo->console().remainingData(), "I (9) half a");
    first.server->stop();
    std::filesystem::remove(portsFile);

    // Opens with the end of the broken line, so "I (9) half a" and " line" have to come out as one
    // console line. This works only because both runs use the same servo object.
    ConsoleLine second({" line\n", "service fwUpdate finished: 2 were updated ok\n", ""});
    EXPECT_EQ(run(second), 0);
    EXPECT_THAT(records("INFO"), Contains("ZEM comms: 'I (9) half a line'"));
}

// Uses the link directly, without a window or a stage, and reads what it prints from a capturing
// terminal.
TEST(ConsoleLink, AReadFailureEndsTheReaderAndTheLinkStillClosesCleanly) {
    support::CapturingSink terminal;
    Logger log;
    ConsoleUi ui(terminal, log, ConsoleChoices{"local", false, true});
    ConsoleLine line({"boot\n", "", ""});
    std::string received;
    std::mutex receivedMutex;
    ConsoleLink link;
    // The callback runs on the link's reader thread, so the text it collects is guarded by a mutex
    // here and in the check at the end.
    ASSERT_EQ(link.open(ui, line.server->url(), 115200,
                        [&](std::string_view text) {
                            std::lock_guard lock(receivedMutex);
                            received += text;
                        }),
              0);
    // open() has already started the reader, and a second one is refused with a logic error.
    EXPECT_THROW(link.startReader([](std::string_view) {}), std::logic_error);
    link.send("hello\n");
    // Shows that the line carries data before it is dropped, so the failure that follows comes
    // from the drop.
    ASSERT_TRUE(line.console->awaitCommands(1, 30.0));
    line.server->dropClient();
    // The reader reports its failure from its own thread at no fixed moment. The loop checks every
    // 10 ms and gives up after 3000 rounds, about 30 s.
    for (int i = 0; i < 3000 && terminal.err().find("Reading the ZEM console failed:") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_THAT(terminal.err(), HasSubstr("ERROR:TovikV2OTC: Reading the ZEM console failed:\nSerial port error: "));
    // A failed read ends the reader but does not close the link. Sending then throws, and the link
    // counts as open until close() is called.
    EXPECT_TRUE(link.isOpen());
    EXPECT_THROW(link.send("again\n"), serial::SerialError);
    link.close();
    EXPECT_FALSE(link.isOpen());
    std::lock_guard lock(receivedMutex);
    EXPECT_EQ(received, "boot\n");
    // The whole output is compared, so the failure must appear on the error stream alone.
    EXPECT_EQ(terminal.out(), "  Talking to ZEM on port " + line.server->url() + " (baudrate 115200)\n");
}

}  // namespace
}  // namespace app
