// What the stage tests share: temporary folders, a release's partition table
// made by the real partition tool, a simulated chip behind a real RFC 2217
// line, a small scripted robot console behind one, a clock that runs the
// servo stage's minutes in a moment, and the window fixture with a port
// enumeration of the test's choosing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/port_detection.h"
#include "sim/chip/chip.h"
#include "sim/line/device.h"
#include "sim/line/line_server.h"
#include "sim/release_server/certificate_authority.h"
#include "sim/release_server/release_server.h"
#include "support/clock.h"
#include "tests/app/app_fixture.h"
#include "tests/common/temp_folder.h"

namespace app::testing_support {

// A release's partition table as its CSV.
inline constexpr std::string_view kTypicalPartitions =
    "# Name, Type, SubType, Offset, Size, Flags\n"
    "nvs, data, nvs, 0x9000, 0x4000,\n"
    "otadata, data, ota, 0xd000, 0x2000,\n"
    "phy_init, data, phy, 0xf000, 0x1000,\n"
    "app0, app, ota_0, 0x10000, 0x180000,\n"
    "app1, app, ota_1, 0x190000, 0x180000,\n"
    "spiffs, data, spiffs, 0x310000, 0xF0000,\n";
inline constexpr std::string_view kPartitionsWithoutSpiffs =
    "nvs, data, nvs, 0x9000, 0x4000,\n"
    "otadata, data, ota, 0xd000, 0x2000,\n"
    "app0, app, ota_0, 0x10000, 0x180000,\n"
    "storage, data, fat, 0x190000, 0x100000,\n";

// Converts the CSV into the binary table with the real partition tool.
void writePartitionTable(const std::filesystem::path& binary, std::string_view csv);
// The five firmware files in folder: small ESP32 images that pass the
// firmware checks and the real binary form of the partition table.
void writeRelease(const std::filesystem::path& folder, std::string_view partitionsCsv);

// Whether this build's romlink carries out write_flash (while it does not, it
// refuses the command before connecting).
bool romlinkWritesFlash();

// A local HTTPS release server serving root, its certificate issued by ca:
// the CA's certificate is written to caFile, and the settings' update server
// and extra CA bundle point at the server and that file.
std::unique_ptr<sim::ReleaseServer> serveReleases(const sim::CertificateAuthority& ca,
                                                  const std::filesystem::path& root,
                                                  const std::filesystem::path& caFile, AppSettings& settings);

// A simulated chip behind a real RFC 2217 line on the loopback.
struct SimulatedChip {
    explicit SimulatedChip(sim::Scenario scenario = {});
    std::string url() const { return server->url(); }
    // Waits (a little) until the last client has gone.
    void awaitClientGone() const;

    std::shared_ptr<sim::Chip> chip;
    std::unique_ptr<sim::LineServer> server;
};

// Real time sped up: at the default speed the servo stage's 25 s boot wait
// passes in a quarter of a second. The reader thread polls and the console
// answers in real time, so the stage still meets them in the order they happen.
class FastClock final : public support::Clock {
public:
    explicit FastClock(double speedUp = 100.0);
    double now() override;
    void sleep(double seconds) override;

private:
    double speedUp_;
    double start_;
};

// A small robot console: sends its boot text when a host opens the line,
// records every command line, and answers the servo update commands with
// the text the test scripts.
class ScriptedConsole final : public sim::Device {
public:
    struct Script {
        std::string bootText;      // sent when the host opens the line
        std::string normalAnswer;  // sent on the normal servo update command
        std::string forcedAnswer;  // sent on the forced one
    };
    explicit ScriptedConsole(Script script) : script_(std::move(script)) {}

    void attach(Sender send) override;
    void receive(std::span<const uint8_t> bytes) override;
    void modemLines(bool dtr, bool rts) override;
    void baudChanged(uint32_t) override {}
    void disconnected() override;

    std::vector<std::string> commands() const;
    // Waits up to the given real time for the n-th command line.
    bool awaitCommands(size_t n, double seconds) const;
    // Waits up to the given real time for a host to have opened the line.
    bool awaitOpened(double seconds) const;

private:
    Script script_;
    Sender send_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool greeted_ = false;
    std::string pending_;
    std::vector<std::string> commands_;
};

// A scripted console behind a real RFC 2217 line.
struct ConsoleLine {
    explicit ConsoleLine(ScriptedConsole::Script script);
    std::shared_ptr<ScriptedConsole> console;
    std::unique_ptr<sim::LineServer> server;
};

// The window fixture with the test's own port enumeration and stages.
class StageTest : public AppTest {
protected:
    OTC& makeAppWith(UpdateStages stages, PortLister lister);
    // The user log's lines after the line that contains marker.
    std::vector<std::string> userLogLinesAfter(const std::string& marker);
};

}  // namespace app::testing_support
