// The simulated robot's console over a real RFC 2217 line, on a flash that
// holds the project's sample release: the boot lines and the version of the
// flashed application, the servo update command and its report with the
// scenarios of the servo stage (servo counts, no completion, bytes that are
// not UTF-8, a line split across two writes).
#include <gtest/gtest.h>

#include "tests/sim/robot_harness.h"

namespace sim::test {
namespace {

TEST(RobotConsole, BootsTheFlashedApplicationAndNamesItsVersion) {
    struct Case {
        std::string rev;
        std::string version;
    };
    for (const Case& c : {Case{"rev1", "2.3.1"}, Case{"rev2", "2.4.0"}}) {
        SCOPED_TRACE(c.rev);
        RobotRig rig(FlashImage::withRelease(sampleRelease(c.rev)), quickRobot());
        rig.hardReset();
        ASSERT_TRUE(rig.console->waitFor("robot ready")) << rig.console->text();
        const std::string text = rig.console->text();
        // The ROM's text, the bootloader's and the application's lines with
        // their terminal colours, and the firmware's version line.
        EXPECT_NE(text.find("rst:0x1 (POWERON_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)"), std::string::npos);
        EXPECT_NE(text.find("entry 0x"), std::string::npos);
        EXPECT_NE(text.find("\x1b[0;32mI ("), std::string::npos);
        EXPECT_NE(text.find("boot.esp32: SPI Mode       : DIO"), std::string::npos);
        EXPECT_NE(text.find("Loaded app from partition at offset 0x10000"), std::string::npos);
        EXPECT_NE(text.find("App version:      " + c.version), std::string::npos);
        const std::string versionLine = rig.console->lineWith(kFirmwareLine);
        EXPECT_TRUE(versionLine.starts_with("\x1b[0;32mI (")) << versionLine;
        EXPECT_TRUE(versionLine.ends_with(std::string(kFirmwareLine) + c.version + "\x1b[0m")) << versionLine;
    }
}

TEST(RobotConsole, ServoUpdateReportsAndCompletesWithTheCount) {
    struct Case {
        const char* name;
        std::string_view command;
        unsigned servos, current, failing;
        std::string count;
        std::string failed;
    };
    const Case cases[] = {
        {"forced, 9 servos", kForcedCommand, 9, 0, 0, "9", "0"},
        {"forced, 8 servos", kForcedCommand, 8, 0, 0, "8", "0"},
        {"forced, one fails", kForcedCommand, 9, 0, 1, "8", "1"},
        {"normal, all current", kNormalCommand, 9, 9, 0, "0", "0"},
        {"normal, two outdated", kNormalCommand, 9, 7, 0, "2", "0"},
        {"forced ignores current", kForcedCommand, 9, 9, 0, "9", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RobotSettings robot = quickRobot();
        robot.servos = c.servos;
        robot.servosCurrent = c.current;
        robot.servosFailing = c.failing;
        RobotRig rig(FlashImage::withRelease(sampleRelease("rev1")), robot);
        rig.hardReset();
        ASSERT_TRUE(rig.console->waitFor("robot ready")) << rig.console->text();
        rig.send(c.command);
        ASSERT_TRUE(rig.console->waitFor(kCompletion)) << rig.console->text();
        ASSERT_TRUE(rig.console->waitFor("failed\x1b[0m\r\n"));
        const auto& console = *rig.console;
        EXPECT_NE(console.lineWith("HWFirmwareFile: Application Version:"), "");
        EXPECT_NE(console.lineWith("\"hwFwStat\":{\"state\":"), "");
        EXPECT_NE(console.lineWith("service fwUpdate started"), "");
        const std::string completion = console.lineWith("service fwUpdate finished");
        EXPECT_EQ(completionCount(completion), c.count) << completion;
        EXPECT_NE(completion.find(", " + c.failed + " failed"), std::string::npos) << completion;
        EXPECT_EQ(console.count("service fwUpdate servo "), c.servos);
    }
}

TEST(RobotConsole, AnswersOtherLinesWithoutStartingAnUpdate) {
    RobotRig rig(FlashImage::withRelease(sampleRelease("rev1")), quickRobot());
    rig.hardReset();
    ASSERT_TRUE(rig.console->waitFor("robot ready"));
    rig.send("status\r\n");
    ASSERT_TRUE(rig.console->waitFor("unknown command 'status'"));
    rig.send("hwfwupd/RezurEvuro/other.sfw/\n");
    ASSERT_TRUE(rig.console->waitFor("cannot open /RezurEvuro/other.sfw"));
    rig.send("hwfwupd/RezurEvuro/stm8-servoboard.sfw\n");
    ASSERT_TRUE(rig.console->waitFor("malformed update command"));
    rig.send(std::string(300, 'x') + "\n");
    ASSERT_TRUE(rig.console->waitFor("line too long"));
    rig.send("\xff\xfe\n");
    ASSERT_TRUE(rig.console->waitFor("unknown command '\\xff\\xfe'"));
    EXPECT_EQ(rig.console->count("service fwUpdate"), 0u);
    // A command sent while an update runs is turned down; the first still completes.
    rig.send(kForcedCommand);
    rig.send(kForcedCommand);
    ASSERT_TRUE(rig.console->waitFor("an update is already running"));
    ASSERT_TRUE(rig.console->waitFor(kCompletion));
    EXPECT_EQ(rig.console->count("service fwUpdate started"), 1u);
}

TEST(RobotConsole, UpdateWithoutCompletionStopsReporting) {
    RobotSettings robot = quickRobot();
    robot.noCompletion = true;
    RobotRig rig(FlashImage::withRelease(sampleRelease("rev1")), robot);
    rig.hardReset();
    ASSERT_TRUE(rig.console->waitFor("robot ready"));
    rig.send(kForcedCommand);
    ASSERT_TRUE(rig.console->waitFor("service fwUpdate servo 5: updated ok"));
    // Three times the update's length: a completion would long have come.
    rig.console->readFor(3 * robot.updateMs / 1000.0);
    EXPECT_EQ(rig.console->count("service fwUpdate servo "), 5u);
    EXPECT_EQ(rig.console->count(kCompletion), 0u) << rig.console->text();
    EXPECT_EQ(rig.console->count("hwFwStat"), 0u);
    // The update never ends, so the console turns another command down.
    rig.send(kForcedCommand);
    EXPECT_TRUE(rig.console->waitFor("an update is already running"));
}

TEST(RobotConsole, ReportLineWithBytesThatAreNotUtf8) {
    RobotSettings robot = quickRobot();
    robot.invalidUtf8 = true;
    RobotRig rig(FlashImage::withRelease(sampleRelease("rev1")), robot);
    rig.hardReset();
    ASSERT_TRUE(rig.console->waitFor("robot ready"));
    rig.send(kForcedCommand);
    ASSERT_TRUE(rig.console->waitFor(kCompletion));
    const std::string line = rig.console->lineWith("servo 5 reply: ");
    ASSERT_NE(line, "");
    // The bytes arrive as they are: a stray continuation byte, a broken
    // pair, an overlong form, a surrogate, 0xFF and a cut-off sequence.
    for (std::string_view bad : {"\x80", "\xC3\x28", "\xC0\x80", "\xED\xA0\x80", "\xFF", "\xE2\x82\x1b"})
        EXPECT_NE(line.find(bad), std::string::npos) << "missing bytes";
    EXPECT_EQ(completionCount(rig.console->lineWith("service fwUpdate finished")), "9");
}

TEST(RobotConsole, CompletionLineArrivesInTwoPieces) {
    RobotSettings robot = quickRobot();
    robot.splitLine = true;
    robot.splitPauseMs = 1000;
    RobotRig rig(FlashImage::withRelease(sampleRelease("rev1")), robot);
    rig.hardReset();
    ASSERT_TRUE(rig.console->waitFor("robot ready"));
    rig.send(kForcedCommand);
    // The first piece ends inside "finished"; the rest follows after the pause.
    ASSERT_TRUE(rig.console->waitFor("service fwUpdate fini"));
    EXPECT_TRUE(rig.console->text().ends_with("service fwUpdate fini")) << "the first piece ran on";
    ASSERT_TRUE(rig.console->waitFor(kCompletion));
    EXPECT_EQ(completionCount(rig.console->lineWith("service fwUpdate finished")), "9");
}

TEST(RobotConsole, ResetEndsTheRunningUpdateAndBootsAgain) {
    RobotSettings robot = quickRobot();
    robot.updateMs = 2000;
    RobotRig rig(FlashImage::withRelease(sampleRelease("rev1")), robot);
    rig.hardReset();
    ASSERT_TRUE(rig.console->waitFor("robot ready"));
    rig.send(kForcedCommand);
    ASSERT_TRUE(rig.console->waitFor("service fwUpdate started"));
    rig.console->clear();
    rig.hardReset();
    // Lines of the update may still be on their way; the new boot's come after them.
    ASSERT_TRUE(rig.console->waitFor("POWERON_RESET"));
    ASSERT_TRUE(rig.console->waitFor("robot ready"));
    rig.console->readFor(2.5);
    const std::string newRun = rig.console->textAfter("POWERON_RESET");
    EXPECT_EQ(newRun.find("service fwUpdate"), std::string::npos) << newRun;
    // The new run takes a new command.
    rig.send(kForcedCommand);
    EXPECT_TRUE(rig.console->waitFor(kCompletion));
}

}  // namespace
}  // namespace sim::test
