// The whole update run against the simulated robot over the real transport:
// the robot's port found in the ports file its USB cable keeps, the board
// revision read from its eFuses, the sample release flashed by romlink (with
// the flasher stub, through the safety net when the stub does not start, or
// through the ROM loader alone), the robot booting it and updating its servos
// through its console, and the verdict in the window.
//
// This is the place for the end-to-end runs of every verdict; it needs a
// romlink that writes flash, and skips while this build's romlink does not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/failure_codes.h"
#include "app/stages/ports_file.h"
#include "app/stages/real_stages.h"
#include "loader/stub_image.h"
#include "sim/release_server/certificate_authority.h"
#include "sim/release_server/release_server.h"
#include "sim/robot/robot_cable.h"
#include "tests/app/stage_fixture.h"

namespace app {
namespace {

using testing_support::FastClock;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// This program's own flasher stub for the ESP32, as the simulated chip runs it.
std::optional<sim::StubImage> builtInEsp32Stub() {
    const auto table = loader::builtInStubImages();
    const auto found = table->find(loader::ChipFamily::esp32);
    if (found == table->end()) return std::nullopt;
    return sim::StubImage{sim::ChipKind::Esp32, found->second.text_start, found->second.text,
                          found->second.data_start, found->second.data, found->second.entry};
}

class RobotEndToEnd : public testing_support::StageTest {
protected:
    void SetUp() override {
        StageTest::SetUp();
        if (!testing_support::romlinkWritesFlash()) GTEST_SKIP() << "this build's romlink has no write_flash yet";
        // The sample release as the local firmware source.
        settings.localFolderProbe = base / "localFirmware";
        for (const char* rev : {"rev1", "rev2"}) {
            std::filesystem::create_directories(base / "localFirmware" / rev);
            for (const auto& file : kFirmwareSet) {
                std::filesystem::copy_file(std::filesystem::path(TOVIK_SAMPLE_RELEASE_DIR) / rev / file.fileName,
                                           base / "localFirmware" / rev / file.fileName);
            }
        }
    }

    void TearDown() override {
        app.reset();
        cable.reset();
        chip.reset();
        StageTest::TearDown();
    }

    // A robot of revision 2 whose firmware boots quickly.
    static sim::Scenario robotScenario() {
        sim::Scenario scenario;
        scenario.efuse.chipVerRev2 = true;
        sim::RobotSettings robot;
        robot.bootMs = 500;
        robot.updateMs = 300;
        scenario.robot = robot;
        return scenario;
    }

    // Plugs the robot in and runs one update.
    int run(sim::Scenario scenario, bool romLoaderOnly, bool forced) {
        app.reset();
        cable.reset();
        std::filesystem::remove(base / "ports.json");
        chip = std::make_shared<sim::Chip>(std::move(scenario));
        cable = std::make_shared<sim::RobotCable>(chip, sim::CableOptions{.portsFile = (base / "ports.json").string()},
                                                  [](const std::string&) {});
        chip->setCableHook([cable = std::weak_ptr<sim::RobotCable>(cable)](bool plugged) {
            if (auto held = cable.lock()) plugged ? held->plugIn() : held->pull();
        });
        RealStageOptions options;
        options.flash.romLoaderOnly = romLoaderOnly;
        options.servo.clock = std::make_shared<FastClock>(20.0);
        makeAppWith(realStages(std::move(options)), portsFileLister(base / "ports.json"));
        if (forced) app->master().call({widgets::servoForceCheck, "invoke"});
        return app->tovikUpdate();
    }

    void expectReleaseInFlash() {
        // Where the sample release's partition table puts them.
        const auto folder = base / "localFirmware" / "rev2";
        for (const auto& [offset, name] : {std::pair<uint32_t, const char*>{0x8000, "partition-table.bin"},
                                           {0xe000, "ota_data_initial.bin"},
                                           {0x10000, "ZEM2FirmwareIDF.bin"},
                                           {0x2f0000, "spiffs.bin"}}) {
            SCOPED_TRACE(name);
            const auto file = fileBytes(folder / name);
            EXPECT_EQ(chip->readFlash(offset, static_cast<uint32_t>(file.size())), file);
        }
    }

    std::shared_ptr<sim::Chip> chip;
    std::shared_ptr<sim::RobotCable> cable;
};

TEST_F(RobotEndToEnd, AForcedUpdatePassesWithTheStubThroughTheSafetyNetAndThroughTheRomLoader) {
    const std::optional<sim::StubImage> stub = builtInEsp32Stub();
    struct Case {
        const char* name;
        bool stubRuns;       // the chip runs the uploaded stub
        bool romLoaderOnly;  // the stage uses --no-stub from the start
        bool warned;         // the safety net acted
    };
    const Case cases[] = {
        {"the flasher stub runs", true, false, false},
        {"the stub never greets: the safety net", false, false, true},
        {"the ROM loader alone", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.romLoaderOnly && !stub) continue;  // a build without stub images refuses the stub
        sim::Scenario scenario = robotScenario();
        if (c.stubRuns) scenario.stubImages = {*stub};
        EXPECT_EQ(run(scenario, c.romLoaderOnly, true), failure::kPass) << userLog() << verboseLog();
        EXPECT_EQ(statusText(), "PASS");
        EXPECT_THAT(records("INFO"), Contains("Detected ZEM revision: 2"));
        EXPECT_THAT(records("INFO"), Contains("Flash locations: nvs=0x9000, otadata=0xe000, app0=0x10000, "
                                              "app1=0x180000, spiffs=0x2f0000"));
        EXPECT_THAT(userLog(), HasSubstr("\n  This will take up to 2 minutes\n"));
        EXPECT_THAT(userLog(), HasSubstr("Stage 1/2 (ZEM firmware) of the update completed successfully!"));
        EXPECT_THAT(userLog(), HasSubstr("\n    Forcing servo update\n"));
        EXPECT_THAT(userLog(), Not(HasSubstr("FEWER THAN EXPECTED")));
        EXPECT_THAT(userLog(), HasSubstr("Stage 2/2 (Servo Update) completed successfully!"));
        EXPECT_THAT(records("INFO"), Contains(HasSubstr("ZEM comms: '")));
        // The flasher's progress, one line per step.
        EXPECT_THAT(verboseLog(), HasSubstr("\nWriting at 0x00010000"));
        EXPECT_THAT(records("WARNING"), SizeIs(c.warned ? 1 : 0));
        EXPECT_THAT(records("ERROR"), IsEmpty());
        expectReleaseInFlash();
    }
}

TEST_F(RobotEndToEnd, TheRobotsOwnFailuresEndTheRun) {
    struct Case {
        const char* name;
        unsigned servos;
        bool pullCable;
        std::string tail;
    };
    const auto failTail = [](int code) { return failure::message(code) + "\n================\n\n\n"; };
    const Case cases[] = {
        {"a forced update that reaches eight servos", 8, false,
         "-- FEWER THAN EXPECTED SERVOS --"},
        {"the cable pulled during the servo update", 9, true, failTail(7) + failTail(-1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Scenario scenario = robotScenario();
        scenario.robot->servos = c.servos;
        if (c.pullCable) scenario.robot->cablePullMs = 100;
        const int code = run(scenario, true, true);
        if (c.pullCable) {
            EXPECT_EQ(code, failure::kOtherError);
            EXPECT_TRUE(userLog().ends_with(c.tail)) << userLog();
        } else {
            EXPECT_EQ(code, failure::kTooFewServos);
            EXPECT_THAT(userLog(), HasSubstr(c.tail));
            EXPECT_TRUE(userLog().ends_with(failTail(6))) << userLog();
        }
        EXPECT_EQ(buttonState(), "normal");
    }
}

// The release fetched from the real HTTPS release server: one bad answer
// (an error page served as the application) ends the run before the robot
// is touched, and once the server is fixed the next run updates the robot.
TEST_F(RobotEndToEnd, ABadFileFromTheServerNeverReachesTheRobotAndTheNextRunPasses) {
    const sim::CertificateAuthority ca("Tovik end-to-end test CA");
    const auto root = base / "server";
    std::filesystem::create_directories(root / "files");
    std::string files;
    for (const auto& file : kFirmwareSet) {
        std::filesystem::copy_file(std::filesystem::path(TOVIK_SAMPLE_RELEASE_DIR) / "rev2" / file.fileName,
                                   root / "files" / file.fileName);
        if (!files.empty()) files += ",";
        files += R"({"elemType": ")" + std::string(file.elementType) +
                 R"(", "updaters": ["otc"], "version": "3.0.0", "downloadUrl": "{{server}}/files/)" +
                 std::string(file.fileName) + R"("})";
    }
    std::filesystem::create_directories(root / "live/tovikv2/rev2");
    std::ofstream(root / "live/tovikv2/rev2/current_version.json")
        << R"({"minimumUpdaterVersion": {"otc": "1.0.0"}, "files": [)" << files << "]}";
    const auto server = testing_support::serveReleases(ca, root, base / "ca.pem", settings);
    settings.localFolderProbe = base / "no-local-folder";  // the remote source

    server->addFault({.path = "/files/ZEM2FirmwareIDF.bin", .kind = sim::FaultKind::HtmlPage});
    EXPECT_EQ(run(robotScenario(), true, false), failure::kDownloadFailed) << userLog();
    EXPECT_THAT(verboseLog(), HasSubstr("Download failed with error 'The file ZEM2FirmwareIDF.bin from " +
                                        server->baseAddress() + "/files/ZEM2FirmwareIDF.bin cannot be used: it is "
                                        "not an ESP32 firmware image"));
    EXPECT_THAT(userLog(), Not(HasSubstr("Preparing to update Tovik's software")));
    EXPECT_EQ(chip->readFlash(0x10000, 4), std::vector<uint8_t>(4, 0xFF)) << "the application slot was written";
    EXPECT_FALSE(std::filesystem::exists(base / "downloadedFirmware" / "rev2" / "current_version.json"));

    server->clearFaults();
    EXPECT_EQ(run(robotScenario(), true, false), failure::kPass) << userLog() << verboseLog();
    EXPECT_EQ(statusText(), "PASS");
    expectReleaseInFlash();
    EXPECT_TRUE(std::filesystem::exists(base / "downloadedFirmware" / "rev2" / "current_version.json"));
    server->stop();
}

}  // namespace
}  // namespace app
