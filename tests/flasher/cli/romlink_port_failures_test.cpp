// romlink as a user meets it when the port is the problem: a device this
// user may not open, a port another program holds, a name that is no port
// and a board that never answers each end with their next step; a Ctrl-C
// during a write ends with one line and status 130, and the next run
// succeeds; the output arrives line by line through a pipe.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/common/child_process.h"
#include "tests/common/pseudo_terminal.h"

namespace {

namespace fs = std::filesystem;

// An unprivileged account for runs that root's powers would defeat.
constexpr uid_t kNobody = 65534;

struct Outcome {
    int status = -1;
    std::string out;  // standard output and standard error, interleaved
};

// Runs romlink with its output on a pipe, as an unprivileged user when asked and the tests run as root.
Outcome runRomlink(const std::vector<std::string>& arguments, bool unprivileged = false) {
    std::vector<std::string> argv = {TOVIK_ROMLINK_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    const bool dropRoot = unprivileged && ::geteuid() == 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        if (dropRoot && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(125);
        }
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::close(out[1]);
    Outcome outcome;
    char chunk[512];
    for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) > 0;) outcome.out.append(chunk, size_t(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// A pseudo-terminal: a real device node, with nothing behind it that answers.
using Terminal = tests::PseudoTerminal;

TEST(RomlinkPortFailures, EachEndsWithItsCauseAndTheNextStep) {
    {
        Terminal terminal;
        ASSERT_FALSE(terminal.name().empty());
        ASSERT_EQ(::chmod(terminal.name().c_str(), 0), 0);  // nobody may open it but root
        const Outcome denied = runRomlink({"--port", terminal.name(), "flash_id"}, true);
        EXPECT_EQ(denied.status, 1);
        EXPECT_NE(denied.out.find("Serial port error: could not open port " + terminal.name() +
                                  ": Permission denied\nThis user may not open " + terminal.name() +
                                  ". Add yourself to the group '"),
                  std::string::npos)
            << denied.out;
        EXPECT_NE(denied.out.find("(sudo usermod -a -G "), std::string::npos) << denied.out;
        EXPECT_NE(denied.out.find("then log out and in again.\n"), std::string::npos) << denied.out;
    }
    {
        Terminal terminal;
        const int held = ::open(terminal.name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);  // as another serial program holds it
        const Outcome busy = runRomlink({"--port", terminal.name(), "flash_id"});
        EXPECT_EQ(busy.status, 1);
        EXPECT_NE(busy.out.find("the port is busy (another program has it open)\nAnother program has the port open: "
                                "close it"),
                  std::string::npos)
            << busy.out;
        EXPECT_NE(busy.out.find("ModemManager"), std::string::npos);
        EXPECT_NE(busy.out.find("brltty"), std::string::npos);
        ::close(held);
    }
    {
        const Outcome missing = runRomlink({"--port", "/dev/ttyNoSuchPort7", "flash_id"});
        EXPECT_EQ(missing.status, 1);
        const bool listed = missing.out.find("No such file or directory\nSerial ports on this system: ") !=
                                std::string::npos ||
                            missing.out.find("No such file or directory\nNo serial ports were found on this system.") !=
                                std::string::npos;
        EXPECT_TRUE(listed) << missing.out;
    }
    {
        Terminal terminal;
        const Outcome silent = runRomlink({"--port", terminal.name(), "--connect-attempts", "1", "flash_id"});
        EXPECT_EQ(silent.status, 2);
        EXPECT_NE(silent.out.find("A fatal error occurred: Failed to connect to Espressif device: "),
                  std::string::npos)
            << silent.out;
        EXPECT_NE(silent.out.find("\nHold the board's BOOT button while connecting, check that the cable carries "
                                  "data and that --port names the board's port, or try a lower --baud.\n"),
                  std::string::npos)
            << silent.out;
    }
}

class RomsimProcess : public tests::ChildProcess {
public:
    explicit RomsimProcess(std::vector<std::string> args) : ChildProcess(TOVIK_ROMSIM_PROGRAM, std::move(args)) {}
};

TEST(RomlinkInterrupt, CtrlCDuringAWriteEndsWithOneLineAndTheNextRunSucceeds) {
    // The simulated chip at the real line rate, so that the write takes seconds.
    RomsimProcess romsim({"--chip", "esp32", "--pace"});
    const std::string url = romsim.url();
    ASSERT_FALSE(url.empty());
    const fs::path image = fs::temp_directory_path() / ("romlink_interrupt_" + std::to_string(::getpid()) + ".bin");
    {
        std::mt19937 random(7);
        std::string bytes(128 * 1024, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        std::ofstream(image, std::ios::binary) << bytes;
    }

    tests::ChildProcess writing(TOVIK_ROMLINK_PROGRAM,
                                {"--port", url, "--baud", "115200", "write_flash", "0x10000", image.string()}, true);
    // Each line arrives as it is printed: the first progress line comes
    // while the write still runs (it runs for seconds yet).
    std::vector<std::pair<double, std::string>> lines;
    const auto start = std::chrono::steady_clock::now();
    for (std::string line; !(line = writing.outLine(60)).empty();) {
        lines.emplace_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), line);
        if (line.starts_with("Writing at ")) break;
    }
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(lines.back().second.starts_with("Writing at ")) << lines.back().second;
    // When each line was read, kept in the test report.
    for (size_t i = 0; i < lines.size(); ++i) {
        RecordProperty("arrival_" + std::to_string(i), std::to_string(lines[i].first) + " s: " + lines[i].second);
    }
    writing.signal(SIGINT);
    EXPECT_EQ(writing.wait(), 130);
    const std::string rest = writing.allOut();
    EXPECT_NE(rest.find("\nromlink stopped by Ctrl-C.\n"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("stopped by Ctrl-C"), rest.rfind("stopped by Ctrl-C")) << rest;
    EXPECT_EQ(rest.find("Cancelled"), std::string::npos) << rest;

    // The port was let go: the next run opens it and writes.
    const fs::path small = image.string() + ".small";
    std::ofstream(small, std::ios::binary) << std::string(4096, 'x');
    const Outcome again = runRomlink({"--port", url, "--baud", "115200", "write_flash", "0x10000", small.string()});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("Hash of data verified."), std::string::npos) << again.out;
    fs::remove(image);
    fs::remove(small);
    romsim.terminate();
    romsim.wait();
}

}  // namespace
