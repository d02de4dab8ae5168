// Regular-file reads that never block on a FIFO or a device.
#include "support/regular_file.h"
#include "support/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace support {

namespace {


const char* kindOf(mode_t mode) {
    // Meant for modes that already failed S_ISREG; a regular file would get the last answer too.
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a plain file";
}

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& reason) {
    throw RegularFileError(path, reason);
}

std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes, bool missingIsNothing,
                                    bool headOnly = false) {
    // O_NOCTTY keeps a terminal named by the path from becoming the process's controlling
    // terminal.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        // Saved at once, because the stat below may overwrite errno and the final refusal still
        // needs the open's own reason.
        const int error = errno;
        if (missingIsNothing && error == ENOENT) return std::nullopt;
        // A socket cannot even be opened; say what it is rather than why the open failed.
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            refuse(path, fmt::format("it is {}, not a regular file", kindOf(info.st_mode)));
        refuse(path, std::strerror(error));
    }
    struct stat info {};
    // Checks the opened descriptor rather than the path, so the verdict holds for the very file
    // that is read, even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) refuse(path, std::strerror(errno));
    if (!S_ISREG(info.st_mode)) refuse(path, fmt::format("it is {}, not a regular file", kindOf(info.st_mode)));

    std::string bytes;
    while (bytes.size() <= maxBytes) {
        const std::size_t before = bytes.size();
        // Asks for up to one byte beyond the limit, to tell a full file from an oversized one.
        // With maxBytes 100000 the requests are 65536, then 34465: a file of exactly 100000 bytes
        // ends on a read of 0 and is returned, while 100001 bytes end the loop and are refused.
        bytes.resize(before + std::min<std::size_t>(65536, maxBytes + 1 - before));
        const ssize_t got = ::read(fd.get(), bytes.data() + before, bytes.size() - before);
        if (got < 0) {
            if (errno == EINTR) {
                // Drops the space added for this read, so that the retry continues right after the
                // bytes really received.
                bytes.resize(before);
                continue;
            }
            refuse(path, std::strerror(errno));
        }
        bytes.resize(before + static_cast<std::size_t>(got));
        if (got == 0) return bytes;
        // The extra byte may have been read: with maxBytes 4, up to 5 bytes arrive and 4 are kept.
        // A shorter file returns through the end-of-file case above.
        if (headOnly && bytes.size() >= maxBytes) {
            bytes.resize(maxBytes);
            return bytes;
        }
    }
    refuse(path, fmt::format("the file is larger than the {} bytes it can sanely hold", maxBytes));
}

}  // namespace

// The base class is built first, so the message uses reason before it is moved into reason_.
RegularFileError::RegularFileError(const std::filesystem::path& path, std::string reason)
    : FileReadError(fmt::format("Cannot read {}: {}", path.string(), reason)), reason_(std::move(reason)) {}

std::string readRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
    // Dereferencing is sound because readFile gives nothing only when missingIsNothing is true;
    // here a missing file throws.
    return *readFile(path, maxBytes, false);
}

std::string readRegularFileHead(const std::filesystem::path& path, std::size_t maxBytes) {
    return *readFile(path, maxBytes, false, true);
}

std::optional<std::string> readRegularFileIfPresent(const std::filesystem::path& path, std::size_t maxBytes) {
    // Only ENOENT counts as missing; a file that exists but may not be opened still throws.
    return readFile(path, maxBytes, true);
}

}  // namespace support
