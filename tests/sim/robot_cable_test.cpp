// The robot's USB cable and the ports file: pulling the cable during a servo
// update drops the host's connection, stops the port listening and takes it
// out of the ports file; plugging it in brings both back. The ports file is
// shared by several writers and refuses what is not a list of ports.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "serial/port.h"
#include "sim/robot/robot_cable.h"
#include "sim/robot/robot_ports_file.h"
#include "tests/sim/robot_harness.h"

namespace sim::test {
namespace {

// Polls the ports file until `listed` holds of it, for up to 10 s.
bool waitForListing(const fs::path& file, const std::function<bool(const std::vector<serial::PortInfo>&)>& listed) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!listed(readPortsFile(file.string()))) {
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A robot whose cable comes through RobotCable, as in romsim.
class CabledRobot {
public:
    CabledRobot(RobotSettings robot, const fs::path& portsFile) : dir_("cabled_robot") {
        const fs::path flashFile = dir_.path() / "flash.bin";
        writeFile(flashFile, FlashImage::withRelease(sampleRelease("rev1")).bytes);
        Scenario scenario;
        scenario.flash.backingFile = flashFile.string();
        scenario.robot = robot;
        scenario.startInDownloadMode = true;  // the test's reset is the robot's first boot
        chip = std::make_shared<Chip>(scenario);
        cable = std::make_shared<RobotCable>(chip, CableOptions{.portsFile = portsFile.string()},
                                             [this](const std::string& problem) {
                                                 std::lock_guard lock(mutex_);
                                                 warnings.push_back(problem);
                                             });
        chip->setCableHook([c = cable](bool plugged) { plugged ? c->plugIn() : c->pull(); });
    }
    ~CabledRobot() {
        chip->setCableHook({});
        cable->close();
    }

    std::shared_ptr<Chip> chip;
    std::shared_ptr<RobotCable> cable;
    std::vector<std::string> warnings;

private:
    tests::TempFolder dir_;
    std::mutex mutex_;
};

// Reads until the port fails; true when it did within 10 s.
bool readsUntilTheLineDrops(serial::Port& port) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < giveUp) {
        try {
            port.readFor(4096, 0.05);
        } catch (const serial::SerialError&) {
            return true;
        }
    }
    return false;
}

TEST(RobotCable, PulledDuringTheServoUpdateAndPluggedInAgain) {
    tests::TempFolder dir("robot_cable");
    const fs::path portsFile = dir.path() / "ports.json";
    RobotSettings robot = quickRobot();
    robot.updateMs = 5000;
    robot.cablePullMs = 500;
    robot.replugMs = 1500;
    CabledRobot rig(robot, portsFile);

    // Plugged in: listed as a CP210x bridge would be.
    const auto listed = readPortsFile(portsFile.string());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].device, rig.cable->url());
    EXPECT_EQ(listed[0].description, "CP2102N USB to UART Bridge Controller");
    EXPECT_EQ(listed[0].usbVendorId, 4292);
    EXPECT_EQ(listed[0].usbProductId, 60000);

    auto port = serial::openPort(rig.cable->url(), at115200());
    ConsoleReader console(*port);
    port->setDTR(false);
    port->setRTS(true);
    port->setRTS(false);
    ASSERT_TRUE(console.waitFor("robot ready"));
    const std::string command(kForcedCommand);
    port->write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(command.data()), command.size()));
    ASSERT_TRUE(console.waitFor("service fwUpdate started"));

    // Pulled: the connection drops and the port leaves the listing.
    EXPECT_TRUE(readsUntilTheLineDrops(*port));
    port.reset();
    EXPECT_TRUE(waitForListing(portsFile, [](const auto& ports) { return ports.empty(); }));

    // Plugged in again: listed, and a host can open it.
    ASSERT_TRUE(waitForListing(portsFile, [](const auto& ports) { return ports.size() == 1; }));
    EXPECT_NO_THROW(serial::openPort(rig.cable->url(), at115200()));
    EXPECT_TRUE(rig.warnings.empty());
}

TEST(RobotCable, APulledPortRefusesConnectionsAndCloseWithdrawsIt) {
    tests::TempFolder dir("robot_cable_refuse");
    const fs::path portsFile = dir.path() / "ports.json";
    publishPort(portsFile.string(), portInfo("/dev/ttyUSB7", "another robot"));
    {
        CabledRobot rig(quickRobot(), portsFile);
        EXPECT_EQ(readPortsFile(portsFile.string()).size(), 2u);
        rig.cable->pull();
        EXPECT_FALSE(rig.cable->pluggedIn());
        EXPECT_THROW(serial::openPort(rig.cable->url(), at115200()), serial::SerialError);
        ASSERT_EQ(readPortsFile(portsFile.string()).size(), 1u);
        rig.cable->plugIn();
        EXPECT_EQ(readPortsFile(portsFile.string()).size(), 2u);
    }
    // Closed with the program: only the other writer's entry stays.
    const auto left = readPortsFile(portsFile.string());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].device, "/dev/ttyUSB7");
}

TEST(PortsFile, WritersShareTheFile) {
    tests::TempFolder dir("ports_file_share");
    const std::string file = (dir.path() / "sub" / "ports.json").string();
    EXPECT_TRUE(readPortsFile(file).empty()) << "a missing file lists nothing";
    serial::PortInfo bridge = portInfo("rfc2217://127.0.0.1:1", "CP2102N USB to UART Bridge Controller");
    bridge.usbVendorId = 4292;
    bridge.usbProductId = 60000;
    publishPort(file, bridge);
    publishPort(file, portInfo("rfc2217://127.0.0.1:2", "FT232R USB UART"));
    publishPort(file, portInfo("rfc2217://127.0.0.1:1", "replaced"));
    auto ports = readPortsFile(file);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].device, "rfc2217://127.0.0.1:2");
    EXPECT_FALSE(ports[0].usbVendorId.has_value());
    EXPECT_EQ(ports[1].description, "replaced");
    withdrawPort(file, "rfc2217://127.0.0.1:2");
    withdrawPort(file, "not listed");
    ports = readPortsFile(file);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].device, "rfc2217://127.0.0.1:1");

    // Many writers at once lose nobody's entry.
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([&file, i] { publishPort(file, portInfo("robot" + std::to_string(i))); });
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(readPortsFile(file).size(), 9u);
}

TEST(PortsFile, RefusesWhatIsNotAListOfPorts) {
    tests::TempFolder dir("ports_file_bad");
    const std::string file = (dir.path() / "ports.json").string();
    struct Case {
        std::string content;
        std::string problem;
    };
    const Case cases[] = {
        {"not json", "not JSON"},
        {"{\"device\": \"x\"}", "not a JSON list of ports"},
        {"[1]", "entry 0 is not an object"},
        {"[{\"description\": \"x\"}]", "entry 0 has no \"device\""},
        {"[{\"device\": \"\"}]", "entry 0: \"device\" is empty"},
        {"[{\"device\": 5}]", "entry 0: \"device\" is not a text"},
        {"[{\"device\": \"a\"}, {\"device\": \"b\", \"vid\": 70000}]",
         "entry 1: \"vid\" is not a number from 0 to 65535"},
        {"[{\"device\": \"a\", \"pid\": \"60000\"}]", "entry 0: \"pid\" is not a number from 0 to 65535"},
        {std::string(2 << 20, ' '), "larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        writeFile(file, Bytes(c.content.begin(), c.content.end()));
        try {
            readPortsFile(file);
            ADD_FAILURE() << "read";
        } catch (const PortsFileError& e) {
            EXPECT_NE(std::string(e.what()).find("ports file " + file + ": " + c.problem), std::string::npos)
                << e.what();
        }
        // A writer leaves such a file as it was.
        EXPECT_THROW(publishPort(file, portInfo("x")), PortsFileError);
        EXPECT_EQ(readFile(file).size(), c.content.size());
    }
}

}  // namespace
}  // namespace sim::test
