// Reading an input that must be a regular file, whole and with a bound.
//
// Settings, port lists, CA bundles, eFuse files and keys are files a user
// names; a FIFO, a device or a folder given in their place would block the
// program or fail deep inside a library. readRegularFile opens the path
// without waiting (O_NONBLOCK, so even opening a FIFO returns at once),
// refuses anything that is not a regular file before reading a byte, and
// reads at most the caller's limit.
//
//     const std::string text = support::readRegularFile(path, 1024 * 1024);
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "support/fd_stream.h"

namespace support {

// The file named could not be read; reason() is the cause alone ("it is a
// FIFO (named pipe), not a regular file"), for callers that name the file
// in words of their own.
class RegularFileError : public FileReadError {
public:
    RegularFileError(const std::filesystem::path& path, std::string reason);
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// The whole file. Throws RegularFileError "Cannot read <path>: <reason>" when
// it cannot be opened or read, is not a regular file ("it is a folder, not
// a regular file"; also for FIFOs, sockets and devices), or holds more than
// maxBytes.
std::string readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

// The first maxBytes bytes at most, for callers that judge the length
// themselves; otherwise the same checks.
std::string readRegularFileHead(const std::filesystem::path& path, std::size_t maxBytes);

// The same as readRegularFile, but nothing when the path does not exist at all.
std::optional<std::string> readRegularFileIfPresent(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace support
