// The output sink: where a tool's printed text goes.
//
// Every tool writes its status lines, warnings and errors to a sink it is
// handed, never straight to the process streams. The command-line programs
// hand their tools a StdStreamsSink; the updater hands them a sink that
// forwards the text, in order, to its log window while the tool runs on a
// worker thread; tests hand them a CapturingSink.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.h"

namespace support {

// The tool's own output could not be written (standard output full, closed,
// or a broken pipe). The tool's run fails with it: output that was not
// written must never be reported as success.
class OutputError : public ToolError {
public:
    using ToolError::ToolError;
    // readerGone: the stream is a pipe whose reader has left (`romlink ... | head -1`).
    OutputError(std::string message, bool readerGone) : ToolError(std::move(message)), readerGone_(readerGone) {}
    std::string_view kind() const override { return "Output error"; }
    Severity severity() const override { return Severity::Fatal; }
    bool readerGone() const { return readerGone_; }

private:
    bool readerGone_ = false;
};

// One step of a long operation: its message (already formatted by the tool,
// such as "Writing at 0x00010000... (25 %)"), how far it is, and whether it
// is the last line of the series.
struct Progress {
    std::string_view message;
    uint64_t done = 0;
    uint64_t total = 0;
    bool lastLine = false;
};

// Which of the two process streams a piece of text was meant for.
enum class Stream { Out, Err };

class OutputSink {
public:
    virtual ~OutputSink() = default;

    // Writes text (possibly binary bytes, possibly without a line end) to
    // standard output or standard error.
    virtual void write(Stream stream, std::string_view text) = 0;
    // Whether standard output is a terminal, so that progress lines may
    // overwrite one another.
    virtual bool isatty() const = 0;
    virtual void flush() {}
    // Renders one progress step. On a terminal the steps overwrite one line
    // (a carriage return before each, a line end after the last); anywhere
    // else (a log window, a file, a pipe) each step is a line of its own.
    virtual void progress(const Progress& step);

    void out(std::string_view text) { write(Stream::Out, text); }
    void err(std::string_view text) { write(Stream::Err, text); }
    void outLine(std::string_view text);
    void errLine(std::string_view text);
};

// The process's own standard output and standard error. A failed write or
// flush throws OutputError naming the stream and the system's reason. Each
// completed line is delivered at once, also when standard output is a pipe
// or a file, so that `romlink ... | tee log` shows the run as it goes.
class StdStreamsSink final : public OutputSink {
public:
    void write(Stream stream, std::string_view text) override;
    bool isatty() const override;
    void flush() override;
};

// Keeps everything written, in order, with the stream of each piece.
// Safe to write from several threads.
class CapturingSink final : public OutputSink {
public:
    struct Chunk {
        Stream stream;
        std::string text;
    };

    explicit CapturingSink(bool tty = false) : tty_(tty) {}

    void write(Stream stream, std::string_view text) override;
    bool isatty() const override { return tty_; }

    using OutputSink::err;
    using OutputSink::out;
    std::string out() const;     // all standard-output text
    std::string err() const;     // all standard-error text
    std::string all() const;     // both, interleaved as written
    std::vector<Chunk> chunks() const;
    void clear();

private:
    bool tty_;
    mutable std::mutex mutex_;
    std::vector<Chunk> chunks_;
};

// Hands what a worker thread writes to another thread, in order. The tool
// writes from its thread; the consumer (the updater's window thread) calls
// take() whenever it pumps and appends the chunks to its log. Never a
// terminal, so progress arrives one line per step.
class QueueSink final : public OutputSink {
public:
    struct Chunk {
        Stream stream;
        std::string text;
    };

    void write(Stream stream, std::string_view text) override;
    bool isatty() const override { return false; }

    // Everything written since the last call, oldest first.
    std::vector<Chunk> take();
    // Waits until something is written or the time runs out; true if there is something to take.
    bool waitForData(double seconds);

private:
    std::mutex mutex_;
    std::condition_variable written_;
    std::vector<Chunk> pending_;
};

// Discards everything; for callers that want a tool to stay silent.
class NullSink final : public OutputSink {
public:
    void write(Stream, std::string_view) override {}
    bool isatty() const override { return false; }
};

// The sink of the process's standard streams, shared by the programs' entry points.
OutputSink& processSink();

}  // namespace support
