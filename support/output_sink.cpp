// Output sinks: process streams, capture and discard.
#include "support/output_sink.h"

#include <cstdio>
#include <unistd.h>

namespace support {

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

void StdStreamsSink::write(Stream stream, std::string_view text) {
    std::FILE* file = stream == Stream::Out ? stdout : stderr;
    if (stream == Stream::Err) {
        // Keep the two streams in order on a shared terminal.
        std::fflush(stdout);
    }
    std::fwrite(text.data(), 1, text.size(), file);
    if (stream == Stream::Err) {
        std::fflush(stderr);
    }
}

bool StdStreamsSink::isatty() const { return ::isatty(STDOUT_FILENO) == 1; }

void StdStreamsSink::flush() {
    std::fflush(stdout);
    std::fflush(stderr);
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
