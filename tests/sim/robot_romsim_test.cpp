// romsim --robot as a process, as the updater's tests and the demo start it:
// it lists its port in the ports file, boots the release in its flash file,
// runs the servo update, takes its port away when the cable is pulled and
// when it stops, and refuses robot options that make no sense.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/common/child_process.h"
#include "serial/port.h"
#include "sim/robot/robot_ports_file.h"
#include "tests/sim/robot_harness.h"

namespace sim::test {
namespace {

// A romsim process with its standard output and error on pipes.
struct RomsimProcess : tests::ChildProcess {
    explicit RomsimProcess(std::vector<std::string> args) : ChildProcess(TOVIK_ROMSIM_PROGRAM, std::move(args)) {}
};

// GoogleTest builds a fresh fixture for each test, so no test sees another's flash or listing. The
// constructor writes the flash file but not the ports file, and readPortsFile takes a missing file
// as an empty list.
class RobotRomsim : public ::testing::Test {
protected:
    RobotRomsim() : dir_("robot_romsim") {
        flashFile_ = dir_.path() / "flash.bin";
        portsFile_ = dir_.path() / "ports.json";
        // The revision matters: rev2 carries version 2.4.0, which the first test looks for on the
        // console.
        writeFile(flashFile_, FlashImage::withRelease(sampleRelease("rev2")).bytes);
    }
    // The base options include --robot, which the other robot options need, so a test passes just
    // what it adds in `more`.
    std::vector<std::string> robotArgs(std::vector<std::string> more) const {
        // Started in the ROM loader: the test's reset is the robot's first boot.
        std::vector<std::string> args = {"--robot",      "--robot-boot-ms",   "100", "--robot-update-ms",
                                         "300",          "--flash-file",      flashFile_.string(),
                                         "--ports-file", portsFile_.string(), "--start-in-download"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    tests::TempFolder dir_;
    fs::path flashFile_;
    fs::path portsFile_;
};

// The same sequence as RobotRig::hardReset, for a port opened from a URL. DTR is released before
// RTS pulls EN low, so the chip leaves reset into the firmware and not into its ROM loader.
void hardReset(serial::Port& port) {
    port.setDTR(false);
    port.setRTS(true);
    port.setRTS(false);
}

// Nothing is appended: the text must bring its own line end, as kForcedCommand does.
void send(serial::Port& port, std::string_view text) {
    port.write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST_F(RobotRomsim, ListsItsPortRunsTheUpdateAndWithdrawsThePortWhenItStops) {
    RomsimProcess romsim(robotArgs({}));
    const std::string served = romsim.outLine();
    const std::string prefix = "Simulated ESP32 on ";
    ASSERT_TRUE(served.starts_with(prefix)) << served << romsim.allErr();
    const std::string url = served.substr(prefix.size());
    // Reading this line before the ports file means the program has already announced its listing.
    EXPECT_EQ(romsim.outLine(), "Listed in " + portsFile_.string());

    const auto ports = readPortsFile(portsFile_.string());
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].device, url);
    EXPECT_NE(ports[0].description.find("CP210"), std::string::npos);
    {
        // The console keeps a reference to the port, so the port is declared first and destroyed
        // last. Both are gone before the process is told to stop.
        auto port = serial::openPort(url, at115200());
        ConsoleReader console(*port);
        hardReset(*port);
        ASSERT_TRUE(console.waitFor("robot ready")) << console.text();
        // lineWith strips the CR LF but not the terminal colours, so the expected ending includes
        // the colour reset.
        EXPECT_TRUE(console.lineWith(kFirmwareLine).ends_with("V2.4.0\x1b[0m"));
        send(*port, kForcedCommand);
        ASSERT_TRUE(console.waitFor(kCompletion)) << console.text();
        EXPECT_EQ(completionCount(console.lineWith("service fwUpdate finished")), "9");
    }
    romsim.terminate();
    EXPECT_EQ(romsim.wait(), 0);
    EXPECT_TRUE(readPortsFile(portsFile_.string()).empty());
}

TEST_F(RobotRomsim, PullingTheCableDropsTheClientAndTheListing) {
    // The pull at 50 ms falls within the 300 ms update set by robotArgs. Without --robot-replug
    // the port stays away, which the checks at the end rely on.
    RomsimProcess romsim(robotArgs({"--robot-pull-cable", "50"}));
    const std::string served = romsim.outLine();
    ASSERT_NE(served.find("rfc2217://"), std::string::npos) << served << romsim.allErr();
    const std::string url = served.substr(served.find("rfc2217://"));
    auto port = serial::openPort(url, at115200());
    ConsoleReader console(*port);
    hardReset(*port);
    ASSERT_TRUE(console.waitFor("robot ready"));
    send(*port, kForcedCommand);
    bool dropped = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!dropped && std::chrono::steady_clock::now() < giveUp) {
        try {
            // A quiet line just yields an empty piece, so the loop goes on until the port throws
            // or 10 s have passed.
            console.readSome(0.05);
        } catch (const serial::SerialError&) {
            dropped = true;
        }
    }
    EXPECT_TRUE(dropped);
    // Once the port has left the listing, it cannot be opened either.
    const auto listingGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The listing is changed by another process, so it is polled rather than read once. The check
    // after the loop tells an emptied list from a timeout.
    while (!readPortsFile(portsFile_.string()).empty() && std::chrono::steady_clock::now() < listingGiveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(readPortsFile(portsFile_.string()).empty());
    EXPECT_THROW(serial::openPort(url, at115200()), serial::SerialError);
    romsim.terminate();
    EXPECT_EQ(romsim.wait(), 0);
}

TEST_F(RobotRomsim, RefusesRobotOptionsThatMakeNoSense) {
    // A lone brace is not complete JSON. The last case names this file, and its content is
    // compared again after the loop.
    writeFile(dir_.path() / "broken.json", Bytes{'{'});
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string lastErrorLine;
    };
    // Rejected arguments exit with 2, a ports file that cannot be used with 1. The value 33 is one
    // past the upper limit.
    const Case cases[] = {
        {{"--robot", "--robot-servos", "33"}, 2,
         "romsim: error: argument --robot-servos: 33 is out of range (0 to 32)"},
        {{"--robot-servos", "8"}, 2, "romsim: error: argument --robot-servos: needs --robot"},
        {{"--robot-no-completion"}, 2, "romsim: error: argument --robot-no-completion: needs --robot"},
        {{"--robot", "--chip", "esp32s2"}, 2,
         "romsim: error: argument --robot: the robot's board carries an ESP32 (--chip esp32)"},
        {{"--robot", "--robot-replug", "100"}, 2, "romsim: error: argument --robot-replug: needs --robot-pull-cable"},
        {{"--port-description", "FT232R"}, 2, "romsim: error: argument --port-description: needs --ports-file"},
        {{"--ports-file", (dir_.path() / "broken.json").string()}, 1,
         "Ports file error: ports file " + (dir_.path() / "broken.json").string() + ": not JSON"},
    };
    for (const Case& c : cases) {
        // Several cases share the first argument "--robot"; the error text printed on failure
        // tells them apart.
        SCOPED_TRACE(c.args.front());
        RomsimProcess romsim(c.args);
        EXPECT_EQ(romsim.outLine(), "") << "nothing served";
        EXPECT_EQ(romsim.wait(), c.status);
        std::string err = romsim.allErr();
        while (err.ends_with("\n")) err.pop_back();
        // Only the last line counts, whatever precedes it: "usage\nromsim: error: x" gives
        // "romsim: error: x". Trailing newlines had to go first, or that line would be empty. With
        // no newline left, npos + 1 wraps to 0 and the whole text is compared. Further detail may
        // follow the expected start.
        EXPECT_TRUE(err.substr(err.rfind('\n') + 1).starts_with(c.lastErrorLine)) << err;
    }
    EXPECT_EQ(readFile(dir_.path() / "broken.json"), Bytes{'{'}) << "a broken ports file is left alone";
}

TEST_F(RobotRomsim, HelpDescribesTheRobotAndThePortsFile) {
    RomsimProcess romsim({"-h"});
    const std::string help = romsim.allOut();
    EXPECT_EQ(romsim.wait(), 0);
    // The space after "--robot " keeps the longer options, such as --robot-servos, from satisfying
    // this entry.
    for (const char* option : {"--robot ", "--robot-update-ms", "--robot-servos", "--robot-no-completion",
                               "--robot-pull-cable", "--robot-invalid-utf8", "--robot-split-line", "--ports-file"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_NE(help.find("4292"), std::string::npos) << help;
}

}  // namespace
}  // namespace sim::test
