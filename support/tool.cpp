// The shared runner: failures to messages and exit statuses.
#include "support/tool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <istream>
#include <new>

#include <fmt/format.h>

#include "support/fd_stream.h"

namespace support {

namespace {

// Prints the report of a failure. Standard output may be the very thing that
// failed, so a report that cannot go there goes to standard error.
void report(OutputSink& sink, Stream stream, const std::string& text) {
    try {
        sink.write(stream, text);
        sink.flush();
    } catch (const std::exception&) {
        if (stream == Stream::Err) return;
        try {
            sink.write(Stream::Err, text);
            sink.flush();
        } catch (const std::exception&) {
        }
    }
}

int reportToolError(const ToolStyle& style, const ToolError& error, OutputSink& sink) {
    if (error.severity() == Severity::Fatal) {
        if (style.fatal == FatalStyle::PrefixedOnStdout) {
            report(sink, Stream::Out, fmt::format("\nA fatal error occurred: {}\n", error.what()));
        } else {
            report(sink, Stream::Err, fmt::format("{}\n", error.what()));
        }
        return 2;
    }
    report(sink, Stream::Err, fmt::format("{}: {}\n", error.kind(), error.what()));
    return 1;
}

// A Ctrl-C ends the run through its cancel token, so that it unwinds the
// way every failure does and closes what it opened (the port above all).
// The signal handler can reach nothing but these: the source of the one run
// runToolProcess started, and whether the signal came.
CancelSource* interruptTarget = nullptr;
volatile std::sig_atomic_t interruptSeen = 0;

extern "C" void onInterrupt(int) {
    interruptSeen = 1;
    if (interruptTarget != nullptr) interruptTarget->cancel();
}

// The run's ending after a Ctrl-C, whatever the tool was doing when it came.
class Interrupted : public ToolError {
public:
    explicit Interrupted(std::string_view program) : ToolError(fmt::format("{} stopped by Ctrl-C.", program)) {}
};

// Installs onInterrupt for the run; a second Ctrl-C ends the program at once.
class InterruptHandler {
public:
    explicit InterruptHandler(CancelSource& source) {
        interruptTarget = &source;
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptHandler() {
        ::sigaction(SIGINT, &previous_, nullptr);
        interruptTarget = nullptr;
    }
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;

private:
    struct sigaction previous_ {};
};

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A closed standard stream gets the root folder, opened for reading only, in
// its place: reads and writes through the number then fail (EISDIR, EBADF)
// as they should, no file the tool opens can take the number and receive
// text meant for the stream, and a path such as /dev/stdout names a folder
// that no writer can open.
void occupyIfClosed(int fd) {
    if (isOpen(fd)) return;
    const int opened = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
    }
}

}  // namespace

int runTool(const ToolStyle& style, const ToolMain& main, const std::vector<std::string>& argv,
            const ToolContext& context) {
    OutputSink& sink = context.sink;
    try {
        try {
            main(argv, context);
            sink.flush();
            return 0;
        } catch (const ExitRequest& request) {
            sink.flush();
            return request.status();
        }
    } catch (const Interrupted& interrupted) {
        const bool prefixed = style.fatal == FatalStyle::PrefixedOnStdout;
        report(sink, Stream::Err, fmt::format("{}{}\n", prefixed ? "\n" : "", interrupted.what()));
        return kInterruptedStatus;
    } catch (const OutputError& error) {
        // A reader that has left (`romlink --help | head -1`) wants no more
        // text, least of all a complaint; the status still says that not
        // everything was delivered, as a program ended by SIGPIPE would.
        if (error.readerGone()) return kReaderGoneStatus;
        return reportToolError(style, error, sink);
    } catch (const ToolError& error) {
        return reportToolError(style, error, sink);
    } catch (const std::bad_alloc&) {
        report(sink, Stream::Err, fmt::format("{}: out of memory\n", style.program));
        return 1;
    } catch (const std::exception& error) {
        report(sink, Stream::Err, fmt::format("Unexpected error: {}\n", error.what()));
        return 1;
    }
}

int runToolProcess(const ToolStyle& style, const ToolMain& main, int argc, char** argv) {
    const bool hasInput = isOpen(STDIN_FILENO);
    occupyIfClosed(STDIN_FILENO);
    occupyIfClosed(STDOUT_FILENO);
    occupyIfClosed(STDERR_FILENO);
    // A reader that leaves a pipe early is a write error (EPIPE) that the
    // tool reports, not a signal that ends the program without a word.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> arguments;
    for (int i = style.argvHasProgramName ? 0 : 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    FdInputBuffer inputBuffer(STDIN_FILENO, "standard input");
    std::istream input(&inputBuffer);
    ToolContext context(processSink());
    context.input = hasInput ? &input : nullptr;
    context.env = Environment::fromProcess();
    CancelSource interrupt;
    context.cancel = interrupt.token();
    InterruptHandler handler(interrupt);
    const ToolMain interruptible = [&](const std::vector<std::string>& words, const ToolContext& given) {
        try {
            main(words, given);
        } catch (...) {
            // Whatever the interrupted wait threw, the user pressed Ctrl-C.
            if (interruptSeen != 0) throw Interrupted(style.program);
            throw;
        }
    };
    return runTool(style, interruptible, arguments, context);
}

}  // namespace support
