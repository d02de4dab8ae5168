// Test harness for the simulated robot: a flash laid out like a robot's
// after a release was written to it, a sim::Chip with a robot on that flash
// behind a real RFC 2217 line server, and a host port that reads the robot's
// console as the updater does.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "parttool/run.h"
#include "parttool/table.h"
#include "serial/port.h"
#include "sim/chip/chip.h"
#include "sim/line/line_server.h"
#include "support/output_sink.h"
#include "tests/common/temp_folder.h"

namespace sim::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kFlashSize = 4 * 1024 * 1024;

// A host port at the console's rate.
inline serial::PortOptions at115200() {
    serial::PortOptions options;
    options.baud = 115200;
    return options;
}

inline serial::PortInfo portInfo(std::string device, std::string description = {}) {
    serial::PortInfo port;
    port.device = std::move(device);
    port.description = std::move(description);
    return port;
}

inline Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A revision folder of the sample release built by the project.
inline fs::path sampleRelease(const std::string& rev) { return fs::path(TOVIK_SAMPLE_RELEASE_DIR) / rev; }

// The offset of a partition in a release's partition table.
inline uint32_t partitionOffset(const fs::path& revision, const std::string& name) {
    const Bytes table = readFile(revision / "partition-table.bin");
    support::CapturingSink sink;
    const parttable::Run run{.sink = sink};
    const auto parsed =
        parttable::PartitionTable::from_binary(std::string_view(reinterpret_cast<const char*>(table.data()),
                                                                table.size()),
                                               run);
    return uint32_t(*parsed[name].offset);
}

// An erased flash with the five files of a release where the flash stage
// writes them.
class FlashImage {
public:
    FlashImage() : bytes(kFlashSize, 0xFF) {}

    static FlashImage withRelease(const fs::path& revision) {
        FlashImage flash;
        flash.put(0x1000, readFile(revision / "bootloader.bin"));
        flash.put(0x8000, readFile(revision / "partition-table.bin"));
        flash.put(partitionOffset(revision, "otadata"), readFile(revision / "ota_data_initial.bin"));
        flash.put(partitionOffset(revision, "app0"), readFile(revision / "ZEM2FirmwareIDF.bin"));
        flash.put(partitionOffset(revision, "spiffs"), readFile(revision / "spiffs.bin"));
        return flash;
    }

    void put(uint32_t offset, const Bytes& data) {
        if (offset + data.size() > bytes.size()) throw std::out_of_range("beyond the flash");
        std::copy(data.begin(), data.end(), bytes.begin() + offset);
    }
    void erase(uint32_t offset, uint32_t length) { std::fill_n(bytes.begin() + offset, length, 0xFF); }

    Bytes bytes;
};

// Fast robot timings for tests: the console is up soon after a reset and a
// servo update takes a fraction of a second.
inline RobotSettings quickRobot() {
    RobotSettings robot;
    robot.bootMs = 100;
    robot.updateMs = 300;
    return robot;
}

// What a console host has read: all bytes, in order.
class ConsoleReader {
public:
    explicit ConsoleReader(serial::Port& port) : port_(port) {}

    // Reads until `needle` has arrived (true) or `seconds` have passed (false).
    bool waitFor(std::string_view needle, double seconds = 20) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (text_.find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= giveUp) return false;
            readSome(0.05);
        }
        return true;
    }
    // How often `needle` has arrived so far.
    size_t count(std::string_view needle) const {
        size_t n = 0;
        for (size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + needle.size())) ++n;
        return n;
    }
    // Reads for a while, whatever comes.
    void readFor(double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) readSome(0.05);
    }
    // One read of what is there within `seconds`; the chunk as it came.
    std::string readSome(double seconds) {
        const Bytes chunk = port_.readFor(4096, seconds);
        const std::string piece(chunk.begin(), chunk.end());
        text_ += piece;
        return piece;
    }
    // The complete line (without its CR LF) that contains `needle`, or "".
    std::string lineWith(std::string_view needle) const {
        const size_t at = text_.find(needle);
        if (at == std::string::npos) return {};
        const size_t start = text_.rfind('\n', at);
        const size_t begin = start == std::string::npos ? 0 : start + 1;
        size_t end = text_.find('\n', at);
        if (end == std::string::npos) return {};
        if (end > begin && text_[end - 1] == '\r') --end;
        return text_.substr(begin, end - begin);
    }
    const std::string& text() const { return text_; }
    // What arrived after the last `marker` (all of it without one).
    std::string textAfter(std::string_view marker) const {
        const size_t at = text_.rfind(marker);
        return at == std::string::npos ? text_ : text_.substr(at + marker.size());
    }
    void clear() { text_.clear(); }

private:
    serial::Port& port_;
    std::string text_;
};

// How a rig's chip starts: waiting in its ROM loader, so that the first boot
// of the robot's firmware is the test's own reset (no output of an earlier
// boot can be mistaken for it); or switched on, booting at once.
enum class Start { InRomLoader, PoweredOn };

// A robot on a flash, behind a real RFC 2217 line, with the host's port open
// at the console's rate.
class RobotRig {
public:
    RobotRig(const FlashImage& flash, RobotSettings robot, Start start = Start::InRomLoader)
        : dir_("robot_rig") {
        const fs::path flashFile = dir_.path() / "flash.bin";
        writeFile(flashFile, flash.bytes);
        Scenario scenario;
        scenario.flash.size = kFlashSize;
        scenario.flash.backingFile = flashFile.string();
        scenario.robot = robot;
        scenario.startInDownloadMode = start == Start::InRomLoader;
        chip = std::make_shared<Chip>(scenario);
        server = std::make_unique<LineServer>(chip);
        port = serial::openPort(server->url(), at115200());
        console = std::make_unique<ConsoleReader>(*port);
    }
    ~RobotRig() {
        if (chip) {
            chip->setCableHook({});
            chip->setVanishHook({});
        }
        console.reset();
        if (port) port->close();
        if (server) server->stop();
    }

    // The flasher's reset into the firmware: EN pulled low through RTS with
    // DTR released, then let go.
    void hardReset() {
        port->setDTR(false);
        port->setRTS(true);
        port->setRTS(false);
    }

    void send(std::string_view text) {
        port->write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }

    std::shared_ptr<Chip> chip;
    std::unique_ptr<LineServer> server;
    std::unique_ptr<serial::Port> port;
    std::unique_ptr<ConsoleReader> console;

private:
    tests::TempFolder dir_;
};

inline constexpr std::string_view kFirmwareLine = "SysModManager: ZemFirmwareESP32 V";
inline constexpr std::string_view kNormalCommand = "hwfwupd/RezurEvuro/stm8-servoboard.sfw/\n";
inline constexpr std::string_view kForcedCommand = "hwfwupd/RezurEvuro/stm8-servoboard.sfw//force\n";
inline constexpr std::string_view kCompletion = " were updated ok";

// The count of a completion line: the word before " were updated ok".
inline std::string completionCount(const std::string& line) {
    const std::string head = line.substr(0, line.find(kCompletion));
    return head.substr(head.rfind(' ') + 1);
}

}  // namespace sim::test
