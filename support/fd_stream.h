// Streams over plain file descriptors, and bounded reading.
//
// The programs hand their tools standard input as an std::istream over an
// FdInputBuffer, so that a read error (standard input is a folder, a failing
// device) is an error the tool sees instead of a quiet end of input that
// would read as an empty file. FdOutputBuffer writes to a descriptor and
// remembers why a write failed, for the file writers. readAtMost reads a
// stream only as far as its caller can sanely use, so that an endless input
// (/dev/zero) is refused instead of filling memory.
#pragma once

#include <cstddef>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

#include "support/errors.h"

namespace support {

// An input could not be read; the message names it and the system's reason.
class FileReadError : public ToolError {
public:
    using ToolError::ToolError;
    std::string_view kind() const override { return "File error"; }
    Severity severity() const override { return Severity::Fatal; }
};

// Reads a descriptor it does not own. A failed read throws FileReadError
// "Cannot read <name>: <reason>" out of the buffer: straight to callers that
// use the buffer (sgetn, readAtMost), as a bad stream state to callers that
// go through an std::istream.
class FdInputBuffer final : public std::streambuf {
public:
    FdInputBuffer(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

protected:
    int_type underflow() override;

private:
    int fd_;
    std::string name_;
    char buffer_[65536];
};

// Writes to a descriptor it does not own. A failed write makes the stream
// bad; error() then gives the system's error number. A closed reader of a
// pipe is such a failure (EPIPE), never a SIGPIPE that ends the process.
class FdOutputBuffer final : public std::streambuf {
public:
    explicit FdOutputBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
    FdOutputBuffer(const FdOutputBuffer&) = delete;
    FdOutputBuffer& operator=(const FdOutputBuffer&) = delete;

    // The errno of the first failed write, 0 while none failed.
    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int sync() override;

private:
    bool drain();

    int fd_;
    int error_ = 0;
    char buffer_[65536];
};

// Writes all of data to fd, retrying short writes and interruptions, with
// SIGPIPE held off for the calling thread. Gives 0 or the errno of the failure.
int writeAll(int fd, std::string_view data);

// Everything the buffer holds up to limit bytes; nothing when it holds more
// (only limit + 1 bytes are ever read). Read errors propagate.
std::optional<std::string> readAtMost(std::streambuf& input, std::size_t limit);

}  // namespace support
