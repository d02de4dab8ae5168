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
    return runTool(style, main, arguments, context);
}

}  // namespace support
