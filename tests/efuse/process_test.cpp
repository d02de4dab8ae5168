// The romwick program run as a process: its exit statuses, standard input
// as the place "BURN" is typed, the environment's defaults, and fatal errors
// on standard output.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fixture.h"

namespace {


// A missing file gives an empty string, the same as an empty one.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A status of -1 means that the program did not start or did not end by exiting, for instance
// because a signal ended it.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class RomwickProcess : public ::testing::Test {
protected:
    // Runs romwick with standard input from `input` (closed when null) and
    // only the given environment variables.
    Outcome run(std::vector<std::string> arguments, const char* input, std::vector<std::string> env = {}) {
        std::vector<std::string> argv = {TOVIK_ROMWICK_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args, envp;
        // The pointers lead into the strings of argv and env, so neither vector may change between
        // here and the spawn. Both lists end in a null pointer, as exec requires.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        const std::string outPath = dir_ / "stdout", errPath = dir_ / "stderr", inPath = dir_ / "stdin";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Null and "" are different cases: null leaves the child without a descriptor 0, while ""
        // gives it an empty file that is at its end from the start.
        if (input != nullptr) {
            // The temporary stream is closed at the end of this statement, so the text is on disk
            // before the child opens the file.
            std::ofstream(inPath) << input;
            posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
        } else {
            posix_spawn_file_actions_addclose(&actions, 0);
        }
        // Output goes to files and not to pipes, so the child cannot block on a full pipe while
        // this process waits for it. O_TRUNC drops what an earlier run in the same test left
        // there.
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        // The program is started by its path, without a search of PATH. A failure comes back as
        // the return value and not through errno.
        const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        Outcome outcome;
        if (failed != 0) {
            ADD_FAILURE() << "cannot start " << args[0];
            return outcome;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        auto slurp = [](const std::string& path) {
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        };
        // Read after waitpid, when the child has written all of its output.
        outcome.out = slurp(outPath);
        outcome.err = slurp(errPath);
        return outcome;
    }
    std::string efuseFile() const { return (dir_ / "chip.efuse").string(); }

    tests::TempFolder dir_{"efuse-test"};
};

TEST_F(RomwickProcess, TheWholeCommandLineIsReadBeforeAnyPortIsOpened) {
    // A port that does not exist: a run that tried to open it would say so.
    const std::string port = (dir_ / "no-such-port").string();
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        const char* errText;
    };
    // The bad argument stands in the global options, in the command's name, and in a command's own
    // options and values, since each could be parsed at a different moment.
    const Case cases[] = {
        {"unknown option", {"--port", port, "--no-such-option", "summary"}, "unrecognized arguments: --no-such-option"},
        {"unknown command", {"--port", port, "no_such_command"}, "invalid choice: 'no_such_command'"},
        {"unknown option of a command for the named chip", {"--port", port, "--chip", "esp32c3", "dump", "--x"},
         "unrecognized arguments: --x"},
        {"missing value of a command", {"--port", port, "burn_bit"}, "the following arguments are required"},
        {"bad option value of a command", {"--port", port, "summary", "--format", "xml"}, "invalid choice: 'xml'"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run(c.arguments, "");
        // Status 2 with the parser's message, and no word of the port on either stream, shows that
        // parsing came first.
        EXPECT_EQ(outcome.status, 2) << c.what;
        EXPECT_NE(outcome.err.find(c.errText), std::string::npos) << c.what << ": " << outcome.err;
        EXPECT_EQ((outcome.out + outcome.err).find("could not open port"), std::string::npos) << c.what;
    }
    // A command that parses does reach the port.
    const Outcome reaches = run({"--port", port, "summary"}, "");
    // The counterpart of the cases above: without it, they would also pass if the message about
    // the port were worded differently.
    EXPECT_NE(reaches.status, 0);
    EXPECT_NE((reaches.out + reaches.err).find("could not open port " + port), std::string::npos) << reaches.err;
    // ... and names the ports this machine has instead.
    const bool listed = reaches.err.find("\nSerial ports on this system: ") != std::string::npos ||
                        reaches.err.find("\nNo serial ports were found on this system.") != std::string::npos;
    EXPECT_TRUE(listed) << reaches.err;
}

TEST_F(RomwickProcess, AReaderThatLeavesEarlyGetsNoComplaint) {
    // As a user types it: the shell's pipe into head.
    const std::string err = (dir_ / "err").string(), out = (dir_ / "out").string();
    const std::string command = std::string("'") + TOVIK_ROMWICK_PROGRAM + "' --virt summary 2>'" + err +
                                "' | head -1 >'" + out + "'";
    // The shell reports the status of the last command in the pipe, here head, so a 0 says nothing
    // about romwick. Its silence is checked through the error file below.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(slurp(out), "romwick v3.1\n");
    EXPECT_EQ(slurp(err), "");

    // A reader gone before the first line: quiet, and the status of a broken pipe.
    int broken[2];
    // The read end is closed before the fork, so neither process holds it and the child's first
    // write to the pipe meets a broken one.
    ASSERT_EQ(::pipe(broken), 0);
    ::close(broken[0]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(broken[1], 1);
        // No O_CREAT is needed: the shell's redirection above has already made the file. O_TRUNC
        // empties it for this second check.
        const int errFd = ::open(err.c_str(), O_WRONLY | O_TRUNC);
        ::dup2(errFd, 2);
        ::execl(TOVIK_ROMWICK_PROGRAM, TOVIK_ROMWICK_PROGRAM, "--virt", "summary", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(broken[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 141 is 128 + 13, the number a shell reports for a program ended by SIGPIPE. Here the program
    // has to exit with it by itself, as WIFEXITED is false for a process that a signal killed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 141) << status;
    EXPECT_EQ(slurp(err), "");
}

TEST_F(RomwickProcess, VersionIsShownWithoutAConnection) {
    // The port does not exist, so an attempt to connect would show up in the status or on the
    // error stream.
    const Outcome outcome = run({"--port", (dir_ / "no-such-port").string(), "--version"}, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "romwick 3.1\n");
    EXPECT_EQ(outcome.err, "");
}

TEST_F(RomwickProcess, BurnConfirmedOnStandardInputThenRead) {
    // The two runs are separate processes that share nothing but the eFuse file, so the True read
    // by the second one must have been stored by the first.
    auto burned = run({"--virt", "--path-efuse-file", efuseFile(), "burn_efuse", "CHIP_VER_REV2", "1"}, "BURN\n");
    EXPECT_EQ(burned.status, 0) << burned.out << burned.err;
    EXPECT_NE(burned.out.find("Burned and verified.\n"), std::string::npos) << burned.out;
    auto read = run({"--virt", "--path-efuse-file", efuseFile(), "get_field", "CHIP_VER_REV2"}, "");
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.out, "romwick v3.1\nTrue\n");
}

TEST_F(RomwickProcess, WithoutConfirmationNothingIsBurned) {
    // An empty standard input and a closed one have to end alike. The casts give both list
    // elements one type, without which the list's type could not be deduced.
    for (const char* input : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
        auto run1 = run({"--virt", "--path-efuse-file", efuseFile(), "burn_bit", "BLOCK3", "0"}, input);
        EXPECT_EQ(run1.status, 2);
        EXPECT_NE(run1.out.find("\nA fatal error occurred: No confirmation could be read: nothing was burned"),
                  std::string::npos)
            << run1.out;
        // Even the eFuse file must not appear, which also leaves the second pass the same start as
        // the first.
        EXPECT_FALSE(std::filesystem::exists(efuseFile()));
    }
}

TEST_F(RomwickProcess, EnvironmentDefaultsAndStatuses) {
    // The child gets just the variables listed here, so a ROMLINK_CHIP set in the developer's
    // shell cannot change the result.
    auto unsupported = run({"summary"}, "", {"ROMLINK_CHIP=esp8266"});
    EXPECT_EQ(unsupported.status, 2);
    EXPECT_EQ(unsupported.out, "\nA fatal error occurred: get_esp: Unsupported chip (esp8266)\n");
    auto chosen = run({"--virt", "summary"}, "", {"ROMLINK_CHIP=esp32c3"});
    EXPECT_EQ(chosen.status, 0);
    EXPECT_NE(chosen.out.find("eFuses of the ESP32-C3 "), std::string::npos);
    // Three endings without a burn: no command gives 1, a request for help 0, and a bad option
    // value 2.
    EXPECT_EQ(run({}, "").status, 1);
    EXPECT_EQ(run({"dump", "--help"}, "").status, 0);
    EXPECT_EQ(run({"--virt", "summary", "--format", "xml"}, "").status, 2);
}

}  // namespace
