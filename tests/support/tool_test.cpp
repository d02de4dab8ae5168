// The shared runner: every way a tool can end, mapped to its printed report
// and exit status, in-process and as a program with odd standard streams.
#include "support/tool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "support/fd_stream.h"
#include "support/output_sink.h"

namespace {

using support::FatalStyle;
using support::Stream;

// Error kinds shaped like those of the tools.
class FlasherFatal : public support::ToolError {
public:
    using ToolError::ToolError;
    // None of the expected reports contains this text: a fatal error is printed as the style's
    // FatalStyle says, without its kind.
    std::string_view kind() const override { return "Fatal error"; }
    // Severity decides the ending: the table below expects status 2 and the fatal report for this
    // class, but status 1 and "kind: message" on standard error for PortError, which leaves
    // severity alone.
    support::Severity severity() const override { return support::Severity::Fatal; }
};

class PortError : public support::ToolError {
public:
    using ToolError::ToolError;
    std::string_view kind() const override { return "Serial port error"; }
};

// With kPrefixed a fatal message follows "\nA fatal error occurred: " on standard output; with
// kBare it stands alone on standard error. The program names appear in the out-of-memory and
// Ctrl-C reports.
const support::ToolStyle kPrefixed{"romlink", FatalStyle::PrefixedOnStdout};
const support::ToolStyle kBare{"parttable", FatalStyle::BareOnStderr, true};

TEST(RunTool, MapsEveryEndingToItsReportAndStatus) {
    // There is no bareOut field because under kBare standard output must hold exactly "partial" in
    // every row, fatal errors included.
    struct Case {
        const char* what;
        std::function<void()> body;
        int prefixedStatus;
        std::string prefixedOut;
        std::string prefixedErr;
        int bareStatus;
        std::string bareErr;
    };
    // The last two rows throw the same message. Without the flag it is reported as a fatal error
    // with status 2; with true it ends silently with 141, which is 128 + 13, the number of
    // SIGPIPE.
    const Case cases[] = {
        {"success", [] {}, 0, "partial", "", 0, ""},
        {"help", [] { throw support::ExitRequest(0); }, 0, "partial", "", 0, ""},
        {"usage error", [] { throw support::ExitRequest(2); }, 2, "partial", "", 2, ""},
        {"fatal error", [] { throw FlasherFatal("Failed to connect"); }, 2,
         "partial\nA fatal error occurred: Failed to connect\n", "", 2, "Failed to connect\n"},
        {"other tool error", [] { throw PortError("could not open port /dev/ttyX"); }, 1, "partial",
         "Serial port error: could not open port /dev/ttyX\n", 1, "Serial port error: could not open port /dev/ttyX\n"},
        {"cancelled", [] { throw support::Cancelled(); }, 1, "partial", "Cancelled: The operation was cancelled\n", 1,
         "Cancelled: The operation was cancelled\n"},
        {"plain exception", [] { throw std::runtime_error("vector::_M_range_check"); }, 1, "partial",
         "Unexpected error: vector::_M_range_check\n", 1, "Unexpected error: vector::_M_range_check\n"},
        {"out of memory", [] { throw std::bad_alloc(); }, 1, "partial", "romlink: out of memory\n", 1,
         "parttable: out of memory\n"},
        {"output failure", [] { throw support::OutputError("Cannot write to standard output: Broken pipe"); }, 2,
         "partial\nA fatal error occurred: Cannot write to standard output: Broken pipe\n", "", 2,
         "Cannot write to standard output: Broken pipe\n"},
        {"reader of the pipe gone",
         [] { throw support::OutputError("Cannot write to standard output: Broken pipe", true); }, 141, "partial", "",
         141, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each body runs after an unfinished line has been written, so the rows also show that
        // earlier output survives a failure and that the prefixed fatal report starts on a new
        // line.
        const auto main = [&c](const std::vector<std::string>&, const support::ToolContext& context) {
            context.sink.out("partial");
            c.body();
        };
        support::CapturingSink prefixed;
        EXPECT_EQ(support::runTool(kPrefixed, main, {}, support::ToolContext(prefixed)), c.prefixedStatus);
        EXPECT_EQ(prefixed.out(), c.prefixedOut);
        EXPECT_EQ(prefixed.err(), c.prefixedErr);
        support::CapturingSink bare;
        EXPECT_EQ(support::runTool(kBare, main, {}, support::ToolContext(bare)), c.bareStatus);
        EXPECT_EQ(bare.out(), "partial");
        EXPECT_EQ(bare.err(), c.bareErr);
    }
}

TEST(RunTool, HandsTheArgumentsAndTheContextThrough) {
    support::CapturingSink sink;
    support::ToolContext context(sink);
    context.env.set("ROMLINK_PORT", "/dev/ttyUSB3");
    std::vector<std::string> seen;
    const int status = support::runTool(
        kPrefixed,
        [&](const std::vector<std::string>& argv, const support::ToolContext& given) {
            // The copy is compared after the run as well: had main never been called, the checks
            // inside it would be skipped unnoticed, but seen would stay empty and fail.
            seen = argv;
            // Equal addresses show that main gets the caller's own context, not a copy.
            EXPECT_EQ(&given, &context);
            EXPECT_EQ(given.env.get("ROMLINK_PORT"), "/dev/ttyUSB3");
        },
        {"--port", "x", "flash_id"}, context);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"--port", "x", "flash_id"}));
}

// A program's main() around runToolProcess, run in a child process whose
// standard streams are set up by `streams`; standard error is captured.
struct ChildOutcome {
    // Stays -1 when the error file cannot be made, and is set to -1 when a signal ends the child;
    // no exit status can equal it, as those run from 0 to 255.
    int status = -1;
    std::string err;
};

// Standard error goes to a file rather than a pipe, so the child can write any amount while the
// parent only waits. It is redirected before streams() runs, which may then close or replace the
// other two descriptors. The child leaves by _exit, so the test program's exit handlers and copied
// stdio buffers do not run a second time.
ChildOutcome runProgram(const std::function<void()>& streams, const support::ToolStyle& style,
                        const support::ToolMain& main) {
    // mkstemp writes the chosen name over the X's, so this must be a writable array; unlink uses
    // the result.
    char errTemplate[] = "/tmp/tool_test_err_XXXXXX";
    const int errFd = ::mkstemp(errTemplate);
    if (errFd < 0) return {};
    std::fflush(nullptr);  // nothing buffered here may be written twice
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(errFd, STDERR_FILENO);
        streams();
        char name[] = "tool";
        char* argv[] = {name, nullptr};
        const int status = support::runToolProcess(style, main, 1, argv);
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildOutcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    char buffer[4096];
    // Parent and child share one file offset, which stands at the end of the child's output;
    // without the rewind below nothing would be read.
    ssize_t got = 0;
    ::lseek(errFd, 0, SEEK_SET);
    while ((got = ::read(errFd, buffer, sizeof buffer)) > 0) outcome.err.append(buffer, static_cast<size_t>(got));
    ::close(errFd);
    ::unlink(errTemplate);
    return outcome;
}

// Call this while fd is still open: open takes the lowest free number, so with fd closed it could
// return fd itself, and the close at the end would shut it again.
void redirect(int fd, const char* path, int flags) {
    const int opened = ::open(path, flags);
    ::dup2(opened, fd);
    ::close(opened);
}

TEST(RunToolProcess, OutputThatCannotBeWrittenIsAFailure) {
    const auto writesOutput = [](const std::vector<std::string>&, const support::ToolContext& context) {
        context.sink.outLine("a line of output");
    };
    // /dev/full can be opened, but writes to it fail with ENOSPC; the closed descriptor below
    // gives EBADF instead.
    const auto full = [] { redirect(STDOUT_FILENO, "/dev/full", O_WRONLY); };
    const auto closed = [] { ::close(STDOUT_FILENO); };

    ChildOutcome onFull = runProgram(full, kPrefixed, writesOutput);
    EXPECT_EQ(onFull.status, 2);
    // kPrefixed puts fatal reports on standard output, but here that stream is the one that
    // failed, so the same text, leading newline included, must arrive on standard error.
    EXPECT_EQ(onFull.err, "\nA fatal error occurred: Cannot write to standard output: No space left on device\n");
    onFull = runProgram(full, kBare, writesOutput);
    EXPECT_EQ(onFull.status, 2);
    EXPECT_EQ(onFull.err, "Cannot write to standard output: No space left on device\n");

    const ChildOutcome onClosed = runProgram(closed, kBare, writesOutput);
    EXPECT_EQ(onClosed.status, 2);
    EXPECT_EQ(onClosed.err, "Cannot write to standard output: Bad file descriptor\n");

    // A closed standard output is not handed to the next file the tool
    // opens: that file gets a number of its own.
    const ChildOutcome opensFile = runProgram(closed, kBare, [](const std::vector<std::string>&, const auto&) {
        // open returns the lowest free number, which would be 1 here if the runner had left the
        // closed descriptor unfilled. Status 3 reports that.
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd == STDOUT_FILENO) throw support::ExitRequest(3);
        ::close(fd);
    });
    EXPECT_EQ(opensFile.status, 0);
}

TEST(RunToolProcess, EachLineReachesAPipeWhileTheToolStillRuns) {
    // The tool prints a line, then waits for the test; the line must be in
    // the pipe before the test lets it go on, not held back until the end.
    int out[2], go[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // The child must drop its copy of go[1]: while it held one, its read of standard input would
    // never see the end of file that the parent's close is meant to cause. Likewise the parent
    // closes out[1] so that its own last read loop can end.
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(go[0], STDIN_FILENO);
        ::close(out[0]);
        ::close(go[1]);
        char name[] = "tool";
        char* argv[] = {name, nullptr};
        ::_exit(support::runToolProcess(
            kPrefixed,
            [](const std::vector<std::string>&, const support::ToolContext& context) {
                context.sink.outLine("first line");
                // An unfinished line must not travel with the finished one: the parent first
                // expects exactly "first line\n", and "second line\n" only after the wait.
                context.sink.out("second ");
                (void)support::readAtMost(*context.input->rdbuf(), 1);
                context.sink.outLine("line");
            },
            1, argv));
    }
    ::close(out[1]);
    ::close(go[0]);
    std::string seen;
    // At most 200 polls of 100 ms, about 20 seconds, so a runner that holds its output back fails
    // the comparison below instead of hanging the test.
    for (int waited = 0; seen.find('\n') == std::string::npos && waited < 200; ++waited) {
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        char chunk[64];
        const ssize_t got = ::read(out[0], chunk, sizeof chunk);
        if (got <= 0) break;
        seen.append(chunk, size_t(got));
    }
    EXPECT_EQ(seen, "first line\n");
    ::close(go[1]);  // lets the tool go on
    char chunk[64];
    // Reads until the child's exit closes the last write end, which collects the rest of the
    // second line.
    for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) > 0;) seen.append(chunk, size_t(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(seen, "first line\nsecond line\n");
}

TEST(RunToolProcess, CtrlCCancelsTheRunWhichEndsWithOneLineAndStatus130) {
    for (const support::ToolStyle& style : {kPrefixed, kBare}) {
        SCOPED_TRACE(style.program);
        int out[2], err[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            ::close(out[0]);
            ::close(err[0]);
            char name[] = "tool";
            char* argv[] = {name, nullptr};
            ::_exit(support::runToolProcess(
                style,
                [](const std::vector<std::string>&, const support::ToolContext& context) {
                    // Doubles as the ready signal: the parent sends SIGINT only after reading it,
                    // since an earlier signal could end the child before the runner handles it.
                    context.sink.outLine("waiting");
                    // A wait as the tools' waits are: bounded, checking the token.
                    for (int i = 0; i < 2000 && !context.cancel.cancelled(); ++i) ::usleep(10000);
                    // Turns the cancelled token into the run's ending. If no cancel arrives, the
                    // loop gives up after 2000 waits of 10 ms, about 20 seconds, and the status
                    // check fails.
                    context.cancel.check();
                },
                1, argv));
        }
        ::close(out[1]);
        ::close(err[1]);
        char chunk[64];
        ASSERT_GT(::read(out[0], chunk, sizeof chunk), 0);  // "waiting": the handler is in place
        ::kill(pid, SIGINT);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::string text;
        // Reading after the child has ended is fine for one short line, which fits in the pipe; a
        // long report could fill it and block the child before waitpid returned.
        for (ssize_t got; (got = ::read(err[0], chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(got));
        ::close(out[0]);
        ::close(err[0]);
        // A child killed by SIGINT itself stops the test here, as WEXITSTATUS has a meaning only
        // after a normal exit.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), support::kInterruptedStatus);
        // For kPrefixed this gives "\nromlink stopped by Ctrl-C.\n", for kBare "parttable stopped
        // by Ctrl-C.\n". The "Cancelled:" report of the in-process table must not appear.
        EXPECT_EQ(text, std::string(style.fatal == FatalStyle::PrefixedOnStdout ? "\n" : "") +
                            std::string(style.program) + " stopped by Ctrl-C.\n");
    }
}

TEST(RunToolProcess, APipeWhoseReaderLeftEndsTheToolQuietly) {
    const auto writesLines = [](const std::vector<std::string>&, const support::ToolContext& context) {
        // The lines come to 17 bytes each, 1.7 MB in all, so the failed write is met while the
        // tool is still producing output.
        for (int i = 0; i < 100000; ++i) context.sink.outLine("a line of output");
    };
    // Runs in the child, which makes the pipe and closes its only read end, so no process can read
    // from it. Status 120 marks a failed setup.
    const auto readerGone = [] {
        int broken[2];
        if (::pipe(broken) != 0) ::_exit(120);
        ::close(broken[0]);
        ::dup2(broken[1], STDOUT_FILENO);
        ::close(broken[1]);
    };
    for (const support::ToolStyle& style : {kPrefixed, kBare}) {
        const ChildOutcome outcome = runProgram(readerGone, style, writesLines);
        // Death by SIGPIPE would show as -1 from runProgram, so this also proves that the tool
        // exits by itself.
        EXPECT_EQ(outcome.status, support::kReaderGoneStatus) << style.program;
        EXPECT_EQ(outcome.err, "") << style.program;
    }
}

TEST(RunToolProcess, StandardInputIsAStreamWithErrorsOrNone) {
    // What the tool sees of its standard input, as an exit status.
    const auto probe = [](const std::vector<std::string>&, const support::ToolContext& context) {
        // Each outcome has its own status: 3 for no stream at all, 4 for no text returned, 5 for
        // unexpected text, and 0 for a stream that is merely empty.
        if (context.input == nullptr) throw support::ExitRequest(3);
        const auto text = support::readAtMost(*context.input->rdbuf(), 100);
        if (!text) throw support::ExitRequest(4);
        if (*text != "") throw support::ExitRequest(5);
    };
    EXPECT_EQ(runProgram([] { redirect(STDIN_FILENO, "/dev/null", O_RDONLY); }, kBare, probe).status, 0);
    EXPECT_EQ(runProgram([] { ::close(STDIN_FILENO); }, kBare, probe).status, 3);
    // /dev/zero has no end, so it exceeds the limit of 100 bytes and readAtMost gives no value.
    EXPECT_EQ(runProgram([] { redirect(STDIN_FILENO, "/dev/zero", O_RDONLY); }, kBare, probe).status, 4);
    // A folder can be opened for reading, but read fails with EISDIR. That must surface as a
    // reported error with status 2 and not pass for empty input, which would give 0.
    const ChildOutcome folder = runProgram([] { redirect(STDIN_FILENO, "/", O_RDONLY); }, kBare, probe);
    EXPECT_EQ(folder.status, 2);
    EXPECT_EQ(folder.err, "Cannot read standard input: Is a directory\n");
}

}  // namespace
