// The output sink: where a tool's printed text goes.
//
// Every tool writes its status lines, warnings and errors to a sink it is
// handed, never straight to the process streams. The command-line programs
// hand their tools a StdStreamsSink; the updater hands them a sink that
// forwards the text, in order, to its log window while the tool runs on a
// worker thread; tests hand them a CapturingSink.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace support {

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

    void out(std::string_view text) { write(Stream::Out, text); }
    void err(std::string_view text) { write(Stream::Err, text); }
    void outLine(std::string_view text);
    void errLine(std::string_view text);
};

// The process's own standard output and standard error.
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

// Discards everything; for callers that want a tool to stay silent.
class NullSink final : public OutputSink {
public:
    void write(Stream, std::string_view) override {}
    bool isatty() const override { return false; }
};

// The sink of the process's standard streams, shared by the programs' entry points.
OutputSink& processSink();

}  // namespace support
