// The parttable program run as a process: exit statuses, its streams, and
// what it does when a stream is closed, full, gone or endless.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "tests/common/pseudo_terminal.h"

// Starts the built program as a child process and checks what a shell user would see: exit status,
// standard output, standard error and the files left behind. A test describes its run in a Launch,
// runTool forks and executes it with the streams arranged that way, and the result comes back as
// an Outcome. Captured streams pass through files in a scratch folder that belongs to the test.
// The cases cover ordinary conversions first, then closed, full, endless and abandoned streams, a
// terminal, and a device as output.
extern char** environ;

namespace parttable::test {
namespace {

// An unprivileged account for runs that must not have root's powers.
constexpr uid_t kNobody = 65534;

struct Outcome {
    // Stays -1 when the streams cannot be set up, the fork fails or the child dies from a signal,
    // so it cannot be mistaken for an exit status.
    int status = -1;
    std::string out;
    std::string err;
};

// For standard output, a non-empty path in output takes precedence over outputFd, and outputFd
// over the closed or captured choices. The path pointers are only borrowed and must stay valid
// until runTool returns.
struct Launch {
    std::vector<std::string> arguments;
    const char* input = "/dev/null";  // standard input; nullptr: closed
    const char* output = nullptr;     // standard output; nullptr: captured, "": closed
    int outputFd = -1;                // when >= 0, standard output is this descriptor
    bool unprivileged = false;        // run as an unprivileged user when the tests run as root
};

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The unprivileged runs need to reach the scratch folder.
        ::chmod(dir.path().c_str(), 0777);
    }

    // Everything that allocates or can fail with a message happens before the fork. The child only
    // rearranges descriptors and executes the program, while the parent waits and then reads the
    // captured files.
    Outcome runTool(const Launch& launch) {
        std::vector<std::string> argv = {TOVIK_PARTTABLE_PROGRAM};
        argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
        std::vector<char*> pointers;
        // The pointers refer to the strings inside argv, so argv must not change after this loop.
        // execve needs the null pointer at the end.
        for (auto& argument : argv) pointers.push_back(argument.data());
        pointers.push_back(nullptr);

        // Capturing into files instead of pipes lets the child write any amount without blocking,
        // so the parent can simply wait and read afterwards.
        const std::string outPath = dir / "stdout";
        const std::string errPath = dir / "stderr";
        // O_CLOEXEC keeps these descriptors out of the program. The copies that dup2 makes on 0, 1
        // and 2 do not carry the flag and survive the exec.
        const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        const int inFd = launch.input != nullptr ? ::open(launch.input, O_RDONLY | O_CLOEXEC) : -1;
        int givenOutFd = launch.outputFd;
        if (launch.output != nullptr && launch.output[0] != '\0') {
            givenOutFd = ::open(launch.output, O_WRONLY | O_CLOEXEC);
        }
        // A descriptor of -1 is an error only where a path was given. A null input or an empty
        // output asks for a closed stream and passes this check.
        if (outFd < 0 || errFd < 0 || (launch.input != nullptr && inFd < 0) ||
            (launch.output != nullptr && launch.output[0] != '\0' && givenOutFd < 0)) {
            ADD_FAILURE() << "cannot set up the streams";
            return {};
        }
        // Only root can switch to another account. When the tests already run as an ordinary user,
        // the child keeps that user.
        const bool dropRoot = launch.unprivileged && ::geteuid() == 0;

        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls from here to exec.
            if (inFd >= 0) {
                ::dup2(inFd, 0);
            } else {
                ::close(0);
            }
            if (givenOutFd >= 0) {
                ::dup2(givenOutFd, 1);
            } else if (launch.output != nullptr) {
                ::close(1);
            } else {
                ::dup2(outFd, 1);
            }
            ::dup2(errFd, 2);
            // The group has to change first, because after setuid the process no longer has the
            // right to change it. Status 125 marks a failure here and 127 a failed exec, apart
            // from the statuses the tests expect.
            if (dropRoot && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(125);
            ::execve(pointers[0], pointers.data(), environ);
            ::_exit(127);
        }
        for (const int fd : {outFd, errFd, inFd}) {
            if (fd >= 0) ::close(fd);
        }
        // Closes only a descriptor opened here. One passed in through outputFd stays with the
        // caller, who may use it for another run.
        if (givenOutFd >= 0 && givenOutFd != launch.outputFd) ::close(givenOutFd);
        Outcome outcome;
        if (pid < 0) {
            ADD_FAILURE() << "cannot start " << pointers[0];
            return outcome;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Death by signal gives -1, not the 128 + signal number that a shell would report.
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = readFile(outPath);
        outcome.err = readFile(errPath);
        // Removing the captures leaves the scratch folder with only the files that the test and
        // the program made.
        std::filesystem::remove(outPath);
        std::filesystem::remove(errPath);
        return outcome;
    }

    Outcome runTool(const std::vector<std::string>& arguments) { return runTool(Launch{.arguments = arguments}); }

    const std::string samples = TOVIK_SAMPLES_DIR;
    // GoogleTest builds a new fixture object for each test, so no test sees the files of another.
    tests::TempFolder dir{"parttool-test"};
};

TEST_F(ProcessTest, ConvertsAndReportsLikeAProgram) {
    Outcome ok = runTool({samples + "/partitions.bin"});
    EXPECT_EQ(ok.status, 0);
    // Without an output file the CSV goes to standard output. The progress messages go to standard
    // error, so they do not mix with the data.
    EXPECT_EQ(ok.out.substr(0, 18), "# Partition Table\n");
    EXPECT_EQ(ok.err, "Parsing binary partition input...\nVerifying table...\n");

    Outcome binary = runTool({"-q", samples + "/partitions.csv"});
    EXPECT_EQ(binary.status, 0);
    EXPECT_EQ(binary.out, readFile(samples + "/partitions.bin"));
    EXPECT_EQ(binary.err, "");

    writeFile(dir / "bad.csv", "nvs, data, nvs, 0x9000, 12q\n");
    Outcome bad = runTool({"-q", dir / "bad.csv", dir / "out.bin"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "Error at line 1: Invalid field value 12q\n");
    // A failed conversion must not leave an output file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));

    Outcome missing = runTool({dir / "missing.csv"});
    EXPECT_EQ(missing.status, 2);
    // rfind with position 0 can match only at the start of the text, so this checks that the
    // message begins with the usage line.
    EXPECT_EQ(missing.err.rfind("usage: parttable", 0), 0u) << missing.err;

    Outcome help = runTool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("ESP32 partition table utility"), std::string::npos);

    // Standard output named as a file is written through, not replaced.
    Outcome named = runTool({"-q", samples + "/partitions.csv", "/dev/stdout"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, readFile(samples + "/partitions.bin"));

    // The input name "-" stands for standard input, which is the sample CSV here. The result must
    // match the sample binary byte for byte.
    Outcome piped = runTool(Launch{.arguments = {"-q", "-", dir / "piped.bin"},
                                   .input = TOVIK_SAMPLES_DIR "/partitions.csv"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(readFile(dir / "piped.bin"), readFile(samples + "/partitions.bin"));
}

TEST_F(ProcessTest, StreamFailuresAreErrorsNeverSuccess) {
    int brokenPipe[2];
    ASSERT_EQ(::pipe2(brokenPipe, O_CLOEXEC), 0);
    ::close(brokenPipe[0]);  // nobody will read: every write fails with EPIPE

    const std::string table = samples + "/partitions.bin";
    // err is the expected end of standard error, not all of it: runs without -q may print progress
    // messages first.
    struct Case {
        const char* what;
        Launch launch;
        std::string err;
    };
    const Case cases[] = {
        {"standard output full", {.arguments = {table}, .output = "/dev/full"},
         "Cannot write to standard output: No space left on device\n"},
        {"standard output closed", {.arguments = {table}, .output = ""},
         "Cannot write to standard output: Bad file descriptor\n"},
        {"standard output closed, named as a file", {.arguments = {"-q", samples + "/partitions.csv", "/dev/stdout"},
                                                     .output = ""},
         "Cannot write output file '/dev/stdout': Is a directory\n"},
        {"standard input closed", {.arguments = {"-", dir / "out.bin"}, .input = nullptr},
         "parttable: error: argument input: can't open '-': there is no standard input\n"},
        {"standard input a folder", {.arguments = {"-", dir / "out.bin"}, .input = "/"},
         "Cannot read standard input: Is a directory\n"},
        {"standard input endless", {.arguments = {"-", dir / "out.bin"}, .input = "/dev/zero"},
         "Input standard input is larger than 1048576 bytes, more than any partition table\n"},
        {"input file endless", {.arguments = {"/dev/zero", dir / "out.bin"}},
         "Input '/dev/zero' is larger than 1048576 bytes, more than any partition table\n"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runTool(c.launch);
        EXPECT_EQ(outcome.status, 2) << c.what;
        EXPECT_TRUE(outcome.err.ends_with(c.err)) << c.what << ": " << outcome.err;
        // No case may leave out.bin behind, including those that stop at the size limit after
        // reading a lot of input.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.bin")) << c.what;
    }

    // A reader that has left wants no complaint: the run ends quietly, with
    // the status of a program ended by a broken pipe.
    const Outcome readerGone = runTool(Launch{.arguments = {table}, .outputFd = brokenPipe[1]});
    // 141 is 128 + 13, the number of SIGPIPE. Since runTool reports a signal death as -1, the
    // program itself must exit with this status.
    EXPECT_EQ(readerGone.status, 141);
    EXPECT_EQ(readerGone.err, "Parsing binary partition input...\nVerifying table...\n");
    ::close(brokenPipe[1]);
}

TEST_F(ProcessTest, BinaryOutputIsRefusedOnATerminalWithAHint) {
    const tests::PseudoTerminal terminal;
    ASSERT_FALSE(terminal.name().empty());
    // O_NOCTTY keeps the pseudo terminal from becoming the controlling terminal of the test
    // process.
    const int screen = ::open(terminal.name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(screen, 0);
    const std::string csv = samples + "/partitions.csv";

    // The descriptor is handed to the child as its standard output, so the program sees a real
    // terminal there and nothing is captured in the outcome's out.
    const Outcome refused = runTool(Launch{.arguments = {"-q", csv}, .outputFd = screen});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "The binary partition table is not written to a terminal. Name an output file (parttable " +
                               csv + " partitions.bin) or redirect standard output (parttable " + csv +
                               " > partitions.bin).\n");
    // The text form is for reading and still goes to the terminal.
    const Outcome text = runTool(Launch{.arguments = {"-q", samples + "/partitions.bin"}, .outputFd = screen});
    EXPECT_EQ(text.status, 0) << text.err;
    ::close(screen);
}

TEST_F(ProcessTest, DevNullTakesTheOutputAndStaysADevice) {
    // Run as an ordinary user, who may write /dev/null but never replace it.
    const Outcome outcome = runTool(
        Launch{.arguments = {"-q", samples + "/partitions.csv", "/dev/null"}, .unprivileged = true});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    struct stat status {};
    ASSERT_EQ(::stat("/dev/null", &status), 0);
    // If the program had put a regular file in place of the device, as a write-and-rename would,
    // this check would fail.
    EXPECT_TRUE(S_ISCHR(status.st_mode));
}

}  // namespace
}  // namespace parttable::test
