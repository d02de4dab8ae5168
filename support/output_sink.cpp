// Output sinks: process streams, capture and discard.
#include "support/output_sink.h"

#include <cerrno>
#include <utility>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <fmt/format.h>

namespace support {

// Text and line feed go out in a single write, so a sink that locks per write, such as QueueSink,
// cannot have another thread's text land between them.
void OutputSink::outLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    write(Stream::Out, line);
}

void OutputSink::errLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    write(Stream::Err, line);
}

// On a terminal, steps "10 %" and "20 %" go out as "\r10 %" and "\r20 %", each drawn over the one
// before. The explicit flush is needed because StdStreamsSink::write flushes standard output only
// for text with a line feed, which such a step lacks.
void OutputSink::progress(const Progress& step) {
    if (isatty()) {
        std::string text = "\r";
        text += step.message;
        if (step.lastLine) text += '\n';
        out(text);
        flush();
    } else {
        outLine(step.message);
    }
}

namespace {

[[noreturn]] void streamFailed(Stream stream, int error) {
    // An error of 0 means that the C library left no reason behind, so the message falls back to
    // EIO. Only EPIPE marks the reader as gone.
    throw OutputError(fmt::format("Cannot write to {}: {}", stream == Stream::Out ? "standard output" : "standard error",
                                  std::strerror(error != 0 ? error : EIO)),
                      error == EPIPE);
}

void flushStream(Stream stream) {
    std::FILE* file = stream == Stream::Out ? stdout : stderr;
    // Cleared first, so that a flag left by an earlier write, found by ferror after a successful
    // fflush, is not reported with an unrelated old errno.
    errno = 0;
    if (std::fflush(file) != 0 || std::ferror(file)) {
        // errno is saved before further calls can change it. Clearing the flag keeps the next
        // flush from reporting this failure again.
        const int error = errno;
        std::clearerr(file);
        streamFailed(stream, error);
    }
}

}  // namespace

void StdStreamsSink::write(Stream stream, std::string_view text) {
    std::FILE* file = stream == Stream::Out ? stdout : stderr;
    // Keep the two streams in order on a shared terminal. A failure of
    // standard output is not this write's failure: its error flag stays set
    // and the next flush of standard output reports it.
    if (stream == Stream::Err) std::fflush(stdout);
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        const int error = errno;
        std::clearerr(file);
        streamFailed(stream, error);
    }
    // Standard output text without a line feed may stay in the stdio buffer until a later line
    // feed or flush, so its failure can surface only then.
    if (stream == Stream::Err || text.find('\n') != std::string_view::npos) flushStream(stream);
}

bool StdStreamsSink::isatty() const { return ::isatty(STDOUT_FILENO) == 1; }

// Standard output goes first; when it fails, the exception leaves standard error unflushed by this
// call.
void StdStreamsSink::flush() {
    flushStream(Stream::Out);
    flushStream(Stream::Err);
}

void QueueSink::write(Stream stream, std::string_view text) {
    if (text.empty()) return;
    {
        std::lock_guard lock(mutex_);
        // Neighbouring pieces of one stream merge: Out "a", Out "b", Err "c" become two chunks,
        // "ab" and "c". Order across the streams is kept.
        if (!pending_.empty() && pending_.back().stream == stream) {
            pending_.back().text.append(text);
        } else {
            pending_.push_back({stream, std::string(text)});
        }
    }
    // Notified after the lock is released, so a woken waiter need not block on the mutex still
    // held here.
    written_.notify_all();
}

std::vector<QueueSink::Chunk> QueueSink::take() {
    std::lock_guard lock(mutex_);
    // Swapping in an empty list under the lock hands each chunk over exactly once; later writes
    // start a new list.
    return std::exchange(pending_, {});
}

bool QueueSink::waitForData(double seconds) {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so text already pending returns true at once, and a
    // spurious wake-up does not end the wait.
    return written_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !pending_.empty(); });
}

void CapturingSink::write(Stream stream, std::string_view text) {
    std::lock_guard lock(mutex_);
    if (!chunks_.empty() && chunks_.back().stream == stream) {
        chunks_.back().text.append(text);
    } else {
        chunks_.push_back({stream, std::string(text)});
    }
}

std::string CapturingSink::out() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& chunk : chunks_) {
        if (chunk.stream == Stream::Out) text += chunk.text;
    }
    return text;
}

std::string CapturingSink::err() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& chunk : chunks_) {
        if (chunk.stream == Stream::Err) text += chunk.text;
    }
    return text;
}

std::string CapturingSink::all() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& chunk : chunks_) text += chunk.text;
    return text;
}

// Gives a copy made under the lock, so the caller can walk it while other threads go on writing.
std::vector<CapturingSink::Chunk> CapturingSink::chunks() const {
    std::lock_guard lock(mutex_);
    return chunks_;
}

void CapturingSink::clear() {
    std::lock_guard lock(mutex_);
    chunks_.clear();
}

OutputSink& processSink() {
    static StdStreamsSink sink;
    return sink;
}

}  // namespace support
