// The romlink program as a process: output it cannot deliver (standard
// output full or closed) is a failure with a message and a non-zero status,
// never a silent success.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the real romlink program and checks its exit status and standard error when standard output
// fails, is closed or loses its reader. runRomlink() forks, points the child's streams at the
// chosen targets, waits, and then reads the error text back from a file in the scratch directory.
// The first test needs an image made by romlink itself before it can ask for a description of it;
// the second goes through a shell pipeline instead.
struct Outcome {
    int status = -1;
    std::string err;
};

// Runs romlink with standard output sent to `output` (nullptr: closed) and
// standard error captured.
Outcome runRomlink(const std::vector<std::string>& arguments, const char* output, const fs::path& scratch) {
    std::vector<std::string> argv = {TOVIK_ROMLINK_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // execv needs a null-terminated array of writable pointers. They point into the strings of
    // argv, which must not change from here on.
    std::vector<char*> pointers;
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    const std::string errPath = (scratch / "stderr").string();
    // A file rather than a pipe needs no reading while the child runs, and O_TRUNC leaves only the
    // latest run's text. O_CLOEXEC closes the spare descriptors at exec, while the dup2 copies
    // stay open.
    const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const int outFd = output != nullptr ? ::open(output, O_WRONLY | O_CLOEXEC) : -1;
    if (errFd < 0 || (output != nullptr && outFd < 0)) {
        ADD_FAILURE() << "cannot set up the streams";
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (outFd >= 0) {
            ::dup2(outFd, 1);
        } else {
            ::close(1);
        }
        ::dup2(errFd, 2);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::close(errFd);
    if (outFd >= 0) ::close(outFd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome outcome;
    // An exit status is 0 to 255, so -1 marks a child ended by a signal.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errPath);
    std::stringstream text;
    text << in.rdbuf();
    outcome.err = text.str();
    return outcome;
}

TEST(RomlinkProcess, UndeliverableOutputIsAnError) {
    const fs::path scratch = fs::temp_directory_path() / ("romlink_process_" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    // A small valid image to describe.
    const std::string segment = (scratch / "seg.bin").string();
    const std::string prefix = (scratch / "image").string();
    const std::string image = prefix + "0x00000.bin";  // the ESP8266 image's name for its first part
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // romlink reads it.
    std::ofstream(segment) << std::string(16, 'x');
    Outcome made = runRomlink({"make_image", "-f", segment, "-a", "0x40100000", prefix}, "/dev/null", scratch);
    ASSERT_EQ(made.status, 0) << made.err;

    // /dev/full opens normally but fails each write with "no space left". The cast gives both list
    // elements one type, which the loop needs.
    for (const char* output : {"/dev/full", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(output != nullptr ? output : "closed");
        Outcome outcome = runRomlink({"image_info", image}, output, scratch);
        EXPECT_NE(outcome.status, 0);
        // A crash or a failed exec is non-zero too; the message shows that romlink itself noticed
        // the lost output.
        EXPECT_NE(outcome.err.find("Cannot write to standard output"), std::string::npos) << outcome.err;
    }
    fs::remove_all(scratch);
}

TEST(RomlinkProcess, AReaderThatLeavesEarlyGetsNoComplaint) {
    const fs::path scratch = fs::temp_directory_path() / ("romlink_pipe_" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    const std::string err = (scratch / "err").string(), out = (scratch / "out").string();
    // head leaves after one line, so romlink may write to a pipe without a reader. The shell
    // returns head's status, so romlink is judged by its error file.
    const std::string command =
        std::string("'") + TOVIK_ROMLINK_PROGRAM + "' --help 2>'" + err + "' | head -1 >'" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream printed(out);
    std::string first;
    std::getline(printed, first);
    // rfind with position 0 tries only the start of the line, so this is a prefix test.
    EXPECT_EQ(first.rfind("usage: romlink", 0), 0u) << first;
    std::ifstream complaint(err);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(complaint), {}), "");
    fs::remove_all(scratch);
}

}  // namespace
