// The stage test fixture.
#include "tests/app/stage_fixture.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/stages/zem_console.h"
#include "app/store/firmware_set.h"
#include "flasher/cli/romlink.h"
#include "loader/errors.h"
#include "parttool/command.h"
#include "tests/app/release_files.h"
#include "tests/app/virtual_display.h"

namespace app::testing_support {

// Builds the surroundings of the stage tests: release folders, an HTTPS release server, a
// simulated chip, a scripted console, a faster clock and the app with a test's own stages. The
// console's Sender has to be attached before the line opens or bytes arrive, because both may send
// at once. Incoming bytes are cut into lines, recorded and answered. The mutex guards the
// console's progress, and its condition variable wakes the tests that wait for an opened line or
// for a number of commands.
void writePartitionTable(const std::filesystem::path& binary, std::string_view csv) {
    const auto source = binary.parent_path() / (binary.filename().string() + ".csv");
    std::ofstream(source) << csv;
    support::NullSink quiet;
    support::ToolContext context(quiet);
    parttable::main({"parttable", source.string(), binary.string()}, context);
    std::filesystem::remove(source);
}

void writeRelease(const std::filesystem::path& folder, std::string_view partitionsCsv) {
    std::filesystem::create_directories(folder);
    // Images that pass the firmware checks; the OTA data fills the 8 KB
    // partition every table of these tests gives it.
    std::ofstream(folder / kFirmwareSet[kApplication].fileName, std::ios::binary) << esp32Image(4096, 7);
    std::ofstream(folder / kFirmwareSet[kBootloader].fileName, std::ios::binary) << esp32Image(1024, 3);
    std::ofstream(folder / kFirmwareSet[kOtaData].fileName, std::ios::binary) << std::string(0x2000, '\xFF');
    std::ofstream(folder / kFirmwareSet[kSpiffs].fileName, std::ios::binary)
        << "image " << kFirmwareSet[kSpiffs].fileName;
    writePartitionTable(folder / kFirmwareSet[kPartitionTable].fileName, partitionsCsv);
}

std::unique_ptr<sim::ReleaseServer> serveReleases(const sim::CertificateAuthority& ca,
                                                  const std::filesystem::path& root,
                                                  const std::filesystem::path& caFile, AppSettings& settings) {
    std::filesystem::create_directories(caFile.parent_path());
    std::ofstream(caFile, std::ios::binary) << ca.certificatePem();
    auto server = std::make_unique<sim::ReleaseServer>(
        sim::ReleaseServerOptions{.root = root, .identity = ca.issueLoopbackServer()});
    // The caller's settings are changed in place, so this has to run before the app or a stage
    // reads them.
    settings.store.updateServer = server->baseAddress();
    settings.store.caBundle = caFile.string();
    return server;
}

bool romlinkWritesFlash() {
    const tests::TempFolder folder("tovik-romlink-probe");
    std::ofstream(folder.path() / "image.bin") << "x";
    support::NullSink quiet;
    support::ToolContext context(quiet);
    try {
        // Nothing is expected to listen on port 1 of the loopback. A romlink that carries out the
        // command fails at connecting, while one that does not fails earlier with its own message.
        flasher::main({"--port", "rfc2217://127.0.0.1:1", "--no-stub", "write_flash", "0x10000",
                       (folder.path() / "image.bin").string()},
                      context);
    } catch (const loader::FatalError& error) {
        // Only this message means "no". Other errors, such as a refused connection, show that the
        // command was accepted.
        return std::string_view(error.what()).find("not available in this build") == std::string_view::npos;
    } catch (...) {
    }
    return true;
}

SimulatedChip::SimulatedChip(sim::Scenario scenario)
    : chip(std::make_shared<sim::Chip>(std::move(scenario))), server(std::make_unique<sim::LineServer>(chip)) {}

void SimulatedChip::awaitClientGone() const {
    // At most 400 polls of 5 ms, about 2 s. It returns without a report even if a client is still
    // connected.
    for (int i = 0; i < 400 && server->clientConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

namespace {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

FastClock::FastClock(double speedUp) : speedUp_(speedUp), start_(steadySeconds()) {}

// Starts near 0 and runs speedUp_ times as fast as real time: at 100, a quarter of a real second
// reads as 25.
double FastClock::now() { return (steadySeconds() - start_) * speedUp_; }

void FastClock::sleep(double seconds) {
    // Divides by the factor that now() multiplies by, so sleep(25) at speed 100 takes 0.25 s and
    // moves now() on by at least 25.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds / speedUp_));
}

void ScriptedConsole::attach(Sender send) { send_ = std::move(send); }

void ScriptedConsole::modemLines(bool, bool) {
    std::string text;
    {
        std::lock_guard lock(mutex_);
        // The levels of the lines do not matter: the first call counts as the opening, and later
        // ones do nothing until disconnected() resets greeted_.
        if (greeted_) return;
        greeted_ = true;
        text = script_.bootText;
    }
    changed_.notify_all();
    // Sent after the lock is released, from a copy of the text, so the mutex is not held while the
    // sender runs.
    if (!text.empty()) send_(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool ScriptedConsole::awaitOpened(double seconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return greeted_; });
}

void ScriptedConsole::receive(std::span<const uint8_t> bytes) {
    std::vector<std::string> answers;
    {
        std::lock_guard lock(mutex_);
        // A command may arrive in pieces. What follows the last newline stays in pending_ until a
        // later call completes it.
        pending_.append(bytes.begin(), bytes.end());
        size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            // The newline stays on the line, so a command matches only if its constant ends with
            // one too, and commands() returns the lines with it.
            std::string line = pending_.substr(0, end + 1);
            pending_.erase(0, end + 1);
            // Nothing to say is no write at all.
            const std::string& answer = line == kServoUpdateCommand         ? script_.normalAnswer
                                        : line == kForcedServoUpdateCommand ? script_.forcedAnswer
                                                                            : std::string();
            if (!answer.empty()) answers.push_back(answer);
            commands_.push_back(std::move(line));
        }
    }
    // Waiters wake before the answers go out, so awaitCommands() can return while an answer is
    // still to be sent.
    changed_.notify_all();
    for (const std::string& answer : answers) {
        send_(std::span(reinterpret_cast<const uint8_t*>(answer.data()), answer.size()));
    }
}

void ScriptedConsole::disconnected() {
    std::lock_guard lock(mutex_);
    // The next opening gets the boot text again, and half a line from the old client is not joined
    // to the new one's. commands_ is kept, so its count runs over all connections.
    greeted_ = false;
    pending_.clear();
}

std::vector<std::string> ScriptedConsole::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

bool ScriptedConsole::awaitCommands(size_t n, double seconds) const {
    std::unique_lock lock(mutex_);
    // n counts from the console's construction, not from this call, so it returns at once if that
    // many have already come. False means the time ran out.
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return commands_.size() >= n; });
}

ConsoleLine::ConsoleLine(ScriptedConsole::Script script)
    : console(std::make_shared<ScriptedConsole>(std::move(script))), server(std::make_unique<sim::LineServer>(console)) {}

OTC& StageTest::makeAppWith(UpdateStages stages, PortLister lister) {
    // The new app is built completely before the assignment destroys an earlier one.
    app = std::make_unique<OTC>(WindowOptions{sharedDisplay()}, settings, log, std::move(stages), std::move(lister),
                                *sound);
    app->pump();
    return *app;
}

std::vector<std::string> StageTest::userLogLinesAfter(const std::string& marker) {
    const std::string text = userLog();
    std::vector<std::string> lines;
    std::istringstream in(text);
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        // Tested before the marker is looked for, so the marker's own line is left out: "a",
        // "marker", "b" gives just "b". Without the marker the result is empty.
        if (found) lines.push_back(line);
        if (!found && line.find(marker) != std::string::npos) found = true;
    }
    return lines;
}

}  // namespace app::testing_support
