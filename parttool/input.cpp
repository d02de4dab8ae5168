// Opening and bounded reading of the converter's input.
#include "parttool/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "parttool/errors.h"
#include "support/arg_parser.h"
#include "support/fd_stream.h"

namespace parttable {

namespace {

// Opens the converter's input and later reads it into one string. open() settles which source is
// used, and read() takes the stream if one was stored and the file descriptor otherwise. Failures
// to open become argument errors, while failures to read become InputError.
constexpr std::string_view kStandardStream = "-";

support::cli::ArgumentError cannotOpen(const std::string& path, const char* reason) {
    return support::cli::ArgumentError(fmt::format("can't open '{}': {}", path, reason));
}

}  // namespace

InputSource InputSource::open(const std::string& path, std::istream* standardInput) {
    InputSource source;
    source.path_ = path;
    if (path == kStandardStream) {
        if (standardInput == nullptr) throw cannotOpen(path, "there is no standard input");
        source.stream_ = standardInput;
        return source;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw cannotOpen(path, std::strerror(errno));
    // Ownership passes to the shared pointer before the checks below, so the descriptor is closed
    // when one of them throws, and copies of the source share it.
    source.fd_ = std::shared_ptr<const int>(new int(fd), [](const int* owned) {
        ::close(*owned);
        delete owned;
    });
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw cannotOpen(path, std::strerror(errno));
    // Opening a directory read-only succeeds on POSIX systems, so without this test the mistake
    // would surface later, as a read failure instead of a usage error.
    if (S_ISDIR(status.st_mode)) throw cannotOpen(path, std::strerror(EISDIR));
    return source;
}

std::string InputSource::read() const {
    std::optional<std::string> bytes;
    const std::string name = stream_ != nullptr ? std::string("standard input") : fmt::format("'{}'", path_);
    try {
        if (stream_ != nullptr) {
            std::streambuf* buffer = stream_->rdbuf();
            // A stream without a buffer counts as empty input, since there is nothing to
            // dereference.
            bytes = buffer != nullptr ? support::readAtMost(*buffer, MAX_INPUT_SIZE) : std::string();
        } else {
            support::FdInputBuffer buffer(*fd_, name);
            bytes = support::readAtMost(buffer, MAX_INPUT_SIZE);
        }
    } catch (const support::FileReadError& error) {
        // The updater expects every failure of the conversion as an InputError.
        throw InputError(error.what());
    }
    // An empty optional means the limit of 1048576 bytes was exceeded; an empty input is instead a
    // present, empty string.
    if (!bytes) {
        throw InputError(fmt::format("Input {} is larger than {} bytes, more than any partition table", name,
                                     MAX_INPUT_SIZE));
    }
    return *bytes;
}

}  // namespace parttable
