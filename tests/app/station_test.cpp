// The station: several simulated robots on one machine, each on its own
// RFC 2217 line listed in one ports file, updated at once from the local
// HTTPS release server; a fault of one robot stays its own; stopping cancels
// every run in progress. And the pieces the station is made of: the summary,
// the report line and file, the exit status, the shared fetch and the
// release folder's lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <future>
#include <thread>

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/failure_codes.h"
#include "app/stages/ports_file.h"
#include "app/stages/real_stages.h"
#include "app/station/report_file.h"
#include "app/station/robot_outcome.h"
#include "app/station/shared_release.h"
#include "app/station/station.h"
#include "app/station/station_terminal.h"
#include "loader/stub_image.h"
#include "serial/port.h"
#include "sim/release_server/certificate_authority.h"
#include "sim/release_server/release_server.h"
#include "sim/robot/robot_cable.h"
#include "support/file_lock.h"
#include "tests/app/stage_fixture.h"

namespace app::station {
namespace {

using ::testing::AllOf;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

// Runs the real station against simulated robots and a local release server, then tests its parts
// on their own. plugIn() gives each robot a chip and a cable that is listed in the ports file, and
// runStation() finds the robots through that file. Results are read back from the captured output,
// the JSON report file and the server's request list. Robots have to be plugged in before the
// station runs, and their faults are set in the scenario or caused from another thread during the
// run. The StationPieces tests need neither robots nor a server.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// One simulated robot plugged into the station's ports file.
struct Robot {
    std::shared_ptr<sim::Chip> chip;
    std::shared_ptr<sim::RobotCable> cable;
    // Lower-case hex with colons, as the report writes it, because recordOf() compares the two as
    // text.
    std::string mac;
};

class Station : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        server = testing_support::serveReleases(ca, TOVIK_SAMPLE_UPDATE_SERVER_DIR, base / "ca.pem", settings);
        choices.source = "remote";
    }

    void TearDown() override {
        // Fixture members outlive TearDown(), so the robots and their lines are dropped here by
        // hand, before the server stops and the base fixture cleans up.
        robots.clear();
        server->stop();
        AppTest::TearDown();
    }

    // A robot whose firmware boots and updates its servos quickly, with the
    // last byte of its MAC address and its board revision of the test's choosing.
    Robot& plugIn(uint8_t macByte, int revision, const std::function<void(sim::Scenario&)>& fault = {},
                  std::optional<uint16_t> rawPort = std::nullopt) {
        sim::Scenario scenario;
        scenario.efuse.mac = {0x24, 0x0A, 0xC4, 0x00, 0x00, macByte};
        scenario.efuse.chipVerRev2 = revision == 2;
        sim::RobotSettings robot;
        robot.bootMs = 500;
        robot.updateMs = 300;
        scenario.robot = robot;
        const auto table = loader::builtInStubImages();
        // The simulated chip gets the same stub image the loader has built in. Without one for the
        // ESP32 the scenario keeps its default.
        if (const auto found = table->find(loader::ChipFamily::esp32); found != table->end()) {
            scenario.stubImages = {{sim::ChipKind::Esp32, found->second.text_start, found->second.text,
                                    found->second.data_start, found->second.data, found->second.entry}};
        }
        // Runs last, on a complete scenario, so it can override any value above. The faults in
        // these tests write through scenario.robot, which has to be set by then.
        if (fault) fault(scenario);
        Robot plugged;
        plugged.mac = fmt::format("24:0a:c4:00:00:{:02x}", macByte);
        plugged.chip = std::make_shared<sim::Chip>(std::move(scenario));
        plugged.cable = std::make_shared<sim::RobotCable>(
            plugged.chip, sim::CableOptions{.rawPort = rawPort, .portsFile = portsFile().string()},
            [](const std::string&) {});
        // The hook is stored in the chip, so it holds the cable weakly: a strong pointer would let
        // the chip keep its own cable alive. Once the cable is gone the hook does nothing.
        plugged.chip->setCableHook([cable = std::weak_ptr<sim::RobotCable>(plugged.cable)](bool on) {
            if (auto held = cable.lock()) on ? held->plugIn() : held->pull();
        });
        robots.push_back(std::move(plugged));
        return robots.back();
    }

    std::filesystem::path portsFile() const { return base / "ports.json"; }

    int runStation(const StationOptions& options, const support::CancelToken& stop = {}) {
        // A factory rather than one set of stages: each call builds new ones with a clock of their
        // own, so runs going on at the same time do not share them.
        const StageFactory stages = [] {
            RealStageOptions real;
            real.readInstalledFirmware = true;
            // At speed 20 the servo stage's 25 s boot wait lasts 1.25 s. The default speed of 100
            // would cut it to 0.25 s, less than the 500 ms of bootMs.
            real.servo.clock = std::make_shared<testing_support::FastClock>(20.0);
            return realStages(std::move(real));
        };
        // The full name is needed: inside the class, plain runStation would find this member
        // instead of the free function.
        return app::station::runStation(settings, choices, options, stages, portsFileLister(portsFile()), out, stop);
    }

    // Reads the file anew on each call. A missing file gives an empty list, and a line that is not
    // valid JSON throws.
    std::vector<nlohmann::json> report() const {
        std::vector<nlohmann::json> records;
        std::ifstream in(base / "report.jsonl");
        for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
        return records;
    }

    // Returns the first record with the robot's MAC, or a null value if there is none. A robot
    // whose MAC was never read cannot be found this way and has to be looked up by its port.
    nlohmann::json recordOf(const Robot& robot) const {
        for (const auto& record : report()) {
            if (record["mac"] == robot.mac) return record;
        }
        return {};
    }

    sim::CertificateAuthority ca{"Tovik station test CA"};
    std::unique_ptr<sim::ReleaseServer> server;
    ConsoleChoices choices;
    support::CapturingSink out;
    std::deque<Robot> robots;  // references to a robot stay valid as more are plugged in
};

TEST_F(Station, EveryRobotIsUpdatedAtOnceWithOneDownloadPerRevision) {
    const Robot& first = plugIn(1, 2);
    const Robot& second = plugIn(2, 2);
    const Robot& third = plugIn(3, 1);
    const int status = runStation({.reportFile = base / "report.jsonl"});
    EXPECT_EQ(status, 0) << out.all();

    // Every line of a robot's run names its port and its MAC address, once the probe has read it.
    for (const Robot* robot : {&first, &second, &third}) {
        SCOPED_TRACE(robot->mac);
        EXPECT_THAT(out.out(), HasSubstr("[" + robot->cable->url() + " " + robot->mac +
                                         "] Stage 1/2 (ZEM firmware) of the update completed successfully!"));
        EXPECT_THAT(out.out(), HasSubstr("[" + robot->cable->url() + " " + robot->mac + "] PASS"));
        const nlohmann::json record = recordOf(*robot);
        EXPECT_EQ(record["verdict"], "PASS");
        EXPECT_EQ(record["code"], 0);
        EXPECT_EQ(record["port"], robot->cable->url());
        EXPECT_EQ(record["revision"], robot == &third ? 1 : 2);
        EXPECT_EQ(record["firmwareAfter"], robot == &third ? "2.3.1" : "2.4.0");
        EXPECT_TRUE(record["failure"].is_null());
    }
    EXPECT_THAT(report(), SizeIs(3));

    // Each firmware file of each revision was fetched once, whatever the number of robots.
    std::map<std::string, int> fetches;
    for (const std::string& path : server->requests()) {
        // The manifest is left out because each run may ask for it. Only the firmware files have
        // to be shared.
        if (!path.ends_with("current_version.json")) ++fetches[path];
    }
    // Five firmware files for each of the two revisions. Two robots share revision 2, so a fetch
    // per robot would show as a count of 2 below.
    EXPECT_THAT(fetches, SizeIs(10));
    for (const auto& [path, count] : fetches) EXPECT_EQ(count, 1) << path;

    // The summary: a header and one row per robot.
    const std::string summary = out.out().substr(out.out().rfind("\nport "));
    // That leading newline gives an empty first line: 1 empty, 1 header and 3 robots make 5.
    EXPECT_THAT(lines(summary), SizeIs(5));
    EXPECT_THAT(summary, AllOf(HasSubstr(first.mac), HasSubstr(second.mac), HasSubstr(third.mac)));

    // Updated again, each robot names the firmware it now runs, and no file is fetched anew.
    server->clearRequests();
    // The report is appended to, and recordOf() takes the first match, so the old file would hide
    // the records of the second run.
    std::filesystem::remove(base / "report.jsonl");
    EXPECT_EQ(runStation({.reportFile = base / "report.jsonl"}), 0) << out.all();
    EXPECT_EQ(recordOf(first)["firmwareBefore"], "2.4.0");
    EXPECT_THAT(out.out(), HasSubstr(first.mac + "]   Installed firmware version: 2.4.0"));
    EXPECT_EQ(recordOf(third)["firmwareBefore"], "2.3.1");
    // The files stored by the first run are used again; only manifests may still be requested.
    for (const std::string& path : server->requests()) EXPECT_TRUE(path.ends_with("current_version.json")) << path;
}

TEST_F(Station, AFaultStaysWithItsRobot) {
    const Robot& healthy = plugIn(1, 2);
    const Robot& pulled = plugIn(2, 2, [](sim::Scenario& scenario) { scenario.robot->cablePullMs = 100; });
    // A port held by another program: its line's raw port has a client.
    const Robot& busy = plugIn(3, 2, {}, 0);
    // Lives to the end of the test, so the line is taken during the whole station run. value()
    // would throw if the cable had no raw port.
    const std::unique_ptr<serial::Port> holder = serial::openPort(busy.cable->rawUrl().value());
    // A cable pulled in the middle of the flash stage, once the application is being written.
    const Robot& pulledInFlash = plugIn(4, 2);
    // The puller thread waits for a "Writing at" line in the error output, which is where the
    // verbose lines go.
    choices.verbose = true;
    // Ends the puller's wait if the awaited line never comes; without it the join below would
    // hang.
    std::atomic<bool> stationDone{false};
    std::thread puller([&] {
        const std::string writing = "[" + pulledInFlash.cable->url() + " " + pulledInFlash.mac + "] Writing at 0x00010000";
        while (!stationDone && out.err().find(writing) == std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pulledInFlash.cable->pull();
    });

    const int status = runStation({.reportFile = base / "report.jsonl"});
    // Set before the join, since the puller may still be waiting for its line.
    stationDone = true;
    puller.join();
    EXPECT_EQ(recordOf(pulledInFlash)["code"], failure::kFlashFailed) << out.all();
    EXPECT_EQ(recordOf(healthy)["verdict"], "PASS") << out.all();
    EXPECT_EQ(recordOf(pulled)["code"], failure::kOtherError) << out.all();
    // The busy robot's MAC was never read: its record is the one without it.
    nlohmann::json busyRecord;
    // Looked up by port, because recordOf() needs a MAC address.
    for (const auto& record : report()) {
        if (record["port"] == busy.cable->url()) busyRecord = record;
    }
    EXPECT_EQ(busyRecord["code"], failure::kUnknownRevision) << out.all();
    EXPECT_TRUE(busyRecord["mac"].is_null());
    // Three robots failed with different codes and one passed. The flash failure is the lowest of
    // them, and the healthy robot's 0 does not count.
    EXPECT_FALSE(busyRecord["failure"].is_null());
    // The lowest failure code seen.
    EXPECT_EQ(status, failure::kFlashFailed);
}

TEST_F(Station, StoppingCancelsTheRunsInProgressAndReleasesTheirPorts) {
    // Ten minutes for the servo update, far longer than the test waits, so only the cancel can end
    // these runs.
    const auto slowServos = [](sim::Scenario& scenario) { scenario.robot->updateMs = 600000; };
    plugIn(1, 2, slowServos);
    plugIn(2, 2, slowServos);
    support::CancelSource stop;
    auto station = std::async(std::launch::async, [&] { return runStation({.watch = true}, stop.token()); });
    // Both runs reach the servo update, then the station is stopped.
    for (int i = 0; i < 1200; ++i) {
        const std::string text = out.out();
        size_t count = 0;
        for (size_t at = text.find("Updating Servos"); at != std::string::npos; at = text.find("Updating Servos", at + 1)) {
            ++count;
        }
        if (count >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop.cancel();
    // A limit on how long stopping may take: both runs have to give up within a minute, although
    // their servo updates would go on for ten.
    ASSERT_EQ(station.wait_for(std::chrono::seconds(60)), std::future_status::ready) << out.all();
    EXPECT_NE(station.get(), 0);
    EXPECT_THAT(out.out(), HasSubstr("Stopping: the updates in progress are cancelled"));
    const std::vector<std::string> summary = lines(out.out().substr(out.out().rfind("\nport ")));
    ASSERT_THAT(summary, SizeIs(4)) << out.out();
    // The first two lines are the empty one before the header and the header, so the rows start at
    // the third.
    EXPECT_THAT(std::vector<std::string>(summary.begin() + 2, summary.end()), Each(HasSubstr("interrupted")));
    // Every port is free again: it opens.
    for (const Robot& robot : robots) {
        // The opened port is released again at once. Opening would throw if a cancelled run still
        // held the line.
        EXPECT_NO_THROW(serial::openPort(robot.cable->url(), serial::PortOptions{})) << robot.cable->url();
    }
}

TEST(StationPieces, TheExitStatusIsTheLowestFailureCodeSeen) {
    const auto outcomes = [](std::initializer_list<int> codes) {
        std::vector<RobotOutcome> list;
        for (int code : codes) list.push_back({.code = code});
        return list;
    };
    struct Case {
        std::vector<RobotOutcome> outcomes;
        int status;
    };
    // A positive code beats both 0 and -1: {0, 6, 2, 0} gives 2 and {-1, 10} gives 10. With no
    // positive code, -1 becomes 255, its value as an 8-bit exit status. An empty list means that
    // no robot was found and has a code of its own.
    const Case cases[] = {
        {outcomes({0, 0, 0}), 0},
        {outcomes({0, 6, 2, 0}), 2},
        {outcomes({-1, 0}), 255},
        {outcomes({-1, 10}), 10},
        {{}, failure::kNoTovik},
    };
    for (const Case& c : cases) EXPECT_EQ(stationExitStatus(c.outcomes), c.status);
}

TEST(StationPieces, TheTerminalShowsNoEscapeSequenceFromARobotsText) {
    // A window title sequence ended by a bell, then clear screen, cursor home and a single bell.
    // The literal is split after the first \x07 because the following b would be read as another
    // hex digit.
    const std::string hostile = "a\x1b]0;owned\x07" "b\x1b[2J\x1b[Hc\x07";
    // Both ways of output are tried, since the live display writes escape sequences of its own
    // while the line output does not need them.
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "lines");
        support::CapturingSink out;
        StationTerminal terminal(out, live, true);
        const size_t row = terminal.addRobot("/dev/ttyUSB0");
        terminal.userLine(row, hostile);
        terminal.verboseLine(row, hostile);
        terminal.stationLine(hostile);
        const std::string all = out.out() + out.err();
        // Whole sequences disappear with their contents, which leaves a, b and c. The bell that
        // belongs to no sequence is shown as the four characters \x07.
        EXPECT_THAT(all, HasSubstr("abc\\x07"));
        EXPECT_THAT(all, Not(HasSubstr("owned")));
        EXPECT_THAT(all, Not(HasSubstr("\x1b[2J")));
        EXPECT_THAT(all, Not(HasSubstr("\x1b[H")));
    }
}

TEST(StationPieces, TheReportLineCarriesTheSummaryRowAndTheFailureRecord) {
    // The \xff is not valid UTF-8, which the JSON library refuses to write by default. The line
    // still has to parse, with the rest of the message intact.
    RobotOutcome outcome{.port = "/dev/ttyUSB3", .mac = "24:0a:c4:00:00:07", .revision = 2,
                         .firmwareAfter = "", .code = 2, .interrupted = true, .seconds = 12.345,
                         .failureRecord = "Flash failed: \xff bad byte"};
    const nlohmann::json record = nlohmann::json::parse(reportLine(outcome));
    EXPECT_EQ(record["port"], "/dev/ttyUSB3");
    EXPECT_EQ(record["mac"], "24:0a:c4:00:00:07");
    EXPECT_EQ(record["revision"], 2);
    // firmwareBefore was not set and firmwareAfter is empty; both are reported as null rather than
    // as an empty text.
    EXPECT_TRUE(record["firmwareBefore"].is_null());
    EXPECT_TRUE(record["firmwareAfter"].is_null());
    EXPECT_EQ(record["verdict"], "interrupted (FAIL 2)");
    // Rounded to one decimal: 12.345 becomes 12.3.
    EXPECT_EQ(record["seconds"], 12.3);
    EXPECT_THAT(record["failure"].get<std::string>(), HasSubstr("bad byte"));
    // One record has to stay on one line, because readers such as report() parse the file line by
    // line.
    EXPECT_EQ(reportLine(outcome).find('\n'), std::string::npos);
}

TEST(StationPieces, TheReportFileTakesWholeLinesFromManyWritersAndRefusesOtherFiles) {
    tests::TempFolder folder("tovik-station-report");
    const auto path = folder.path() / "report.jsonl";
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            // Each writer repeats a single letter, so a line mixed from two writers shows up as a
            // second letter or as a wrong length.
            for (int i = 0; i < 25; ++i) appendReportLine(path, std::string(1000, static_cast<char>('a' + w)));
        });
    }
    for (auto& writer : writers) writer.join();
    std::ifstream in(path);
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        ASSERT_EQ(line.size(), 1000u);
        EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos);
    }
    // Four writers with 25 lines each: none is lost or split.
    EXPECT_EQ(count, 100);

    // Opening a FIFO to write can block until a reader comes, so the check has to refuse it
    // instead of waiting. A directory is refused as well.
    const auto fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& bad : {fifo, folder.path()}) {
        SCOPED_TRACE(bad.string());
        EXPECT_THROW(checkReportFile(bad), ReportFileError);
    }
}

TEST(StationPieces, OneFetchPerRevisionAndAFailedFetchIsTriedAgain) {
    SharedRelease release;
    std::atomic<int> fetches{0};
    std::atomic<int> shared{0};
    const auto slowFetch = [&] {
        ++fetches;
        // Keeps the fetch going long enough for the other threads to arrive during it, so they
        // meet a fetch in progress and not only a finished one.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return 0;
    };
    std::vector<std::thread> runs;
    for (int i = 0; i < 6; ++i) {
        // 1 + i % 2 gives the revisions 1, 2, 1, 2, 1, 2: three runs for each.
        runs.emplace_back([&, i] { EXPECT_EQ(release.fetchOnce(1 + i % 2, {}, slowFetch, [&] { ++shared; }), 0); });
    }
    for (auto& run : runs) run.join();
    EXPECT_EQ(fetches, 2);  // one per revision
    // Six runs less the two that fetched: the other four are told that they share the result.
    EXPECT_EQ(shared, 4);

    int failing = 0;
    // The comma expression counts the call and returns 4 as the failure code. The caller gets that
    // code, and the failure is not remembered for the revision.
    EXPECT_EQ(release.fetchOnce(3, {}, [&] { return ++failing, 4; }, [] {}), 4);
    // Same revision again: the fetch runs a second time and succeeds, so failing ends at 2.
    EXPECT_EQ(release.fetchOnce(3, {}, [&] { return ++failing, 0; }, [] {}), 0);
    EXPECT_EQ(failing, 2);
}

TEST(StationPieces, TheReleaseLockExcludesAWriterFromReadersAndEndsItsWait) {
    tests::TempFolder folder("tovik-station-lock");
    const std::string path = (folder.path() / "rev2.lock").string();
    using Mode = support::FileLock::Mode;
    {
        // Held until the end of this block, so the attempts below all meet a reader.
        support::FileLock reader(path, Mode::Shared, {}, std::chrono::milliseconds(100));
        // Readers share; a writer waits for them, here until its bound.
        EXPECT_NO_THROW(support::FileLock(path, Mode::Shared, {}, std::chrono::milliseconds(100)));
        EXPECT_THROW(support::FileLock(path, Mode::Exclusive, {}, std::chrono::milliseconds(200)),
                     support::FileLockError);
        support::CancelSource cancel;
        // Cancelled before the wait begins. With a bound of five minutes, a lock that ignored the
        // token would hold the test up and then throw the other error.
        cancel.cancel();
        EXPECT_THROW(support::FileLock(path, Mode::Exclusive, cancel.token(), std::chrono::minutes(5)),
                     support::Cancelled);
    }
    // The reader went out of scope with the block, so the writer now gets the lock within its 100
    // ms.
    EXPECT_NO_THROW(support::FileLock(path, Mode::Exclusive, {}, std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace app::station
