// The one contract every tool follows when it runs in-process.
//
// A tool's entry point has the shape
//
//     void main(const std::vector<std::string>& argv, const support::ToolContext& context);
//
// (tools that talk to a chip may take further, optional arguments after the
// context, such as an already connected loader). It reads nothing of the
// process but what the context hands it: the argument list, the output sink,
// standard input and its services (the environment, the clock and the cancel
// token). It reports failure by throwing a ToolError kind (or ExitRequest for
// help and usage).
//
// runTool is the shared runner around such an entry point: it turns a
// failure into the printed message and exit status every tool uses, so the
// programs' main() and the updater's worker thread report alike:
//
//     support::ToolContext context(sink);
//     int status = support::runTool(romlinkStyle, flasher::main, {"flash_id"}, context);
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/cancel.h"
#include "support/clock.h"
#include "support/environment.h"
#include "support/output_sink.h"

namespace support {

// What a run is handed besides its sink and input: the environment, the
// cancel token and the clock. Handed on as one value (to a worker thread's
// context, to the link), never field by field.
struct ToolServices {
    Environment env;
    CancelToken cancel;
    std::shared_ptr<Clock> clock = systemClock();
};

struct ToolContext : ToolServices {
    explicit ToolContext(OutputSink& outputSink, ToolServices services = {})
        : ToolServices(std::move(services)), sink(outputSink) {}

    OutputSink& sink;
    // What "-" as an input file reads; null when the run has no standard input.
    std::istream* input = nullptr;
};

// How a tool presents its fatal errors (Severity::Fatal, exit status 2).
enum class FatalStyle {
    PrefixedOnStdout,  // a line feed, then "A fatal error occurred: <text>" on standard output
    BareOnStderr,      // the text alone on standard error
};

struct ToolStyle {
    std::string_view program;  // "romlink", "parttable", "romwick"
    FatalStyle fatal;
    bool argvHasProgramName = false;  // the tool's argv begins with the program name
};

using ToolMain = std::function<void(const std::vector<std::string>& argv, const ToolContext& context)>;

// The status of a run whose output went to a pipe that its reader closed
// early: what the shell shows for a program ended by SIGPIPE (128 + 13).
inline constexpr int kReaderGoneStatus = 141;
// The status of a program run stopped by Ctrl-C (128 + SIGINT).
inline constexpr int kInterruptedStatus = 130;

// Runs main and gives its exit status: 0 on success; ExitRequest's status;
// 2 for a fatal error; 1 for every other failure, printed on standard error
// as "<kind>: <text>" (an error that is no ToolError as "Unexpected error:
// <text>"). The sink is flushed before returning, and a failure to write
// the tool's output (standard output full or closed) is a failure too; a
// pipe whose reader has left ends the run quietly with kReaderGoneStatus.
int runTool(const ToolStyle& style, const ToolMain& main, const std::vector<std::string>& argv,
            const ToolContext& context);

// The program's main(): the process's arguments (with or without the
// program name, as the style says), streams, standard input and environment,
// then runTool. Standard input reaches the tool as a stream whose read errors
// are errors (FileReadError), and as no stream at all when it is closed; a
// closed standard output or error makes every write to it fail; SIGPIPE is
// ignored, so a closed pipe is an OutputError. A Ctrl-C cancels the run
// (context.cancel): it unwinds, closing what it opened, prints the one line
// "<program> stopped by Ctrl-C." and ends with kInterruptedStatus; a second
// Ctrl-C ends the program at once.
int runToolProcess(const ToolStyle& style, const ToolMain& main, int argc, char** argv);

}  // namespace support
