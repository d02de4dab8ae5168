// Atomic replacement of an output file: temporary file, fsync, rename.
#include "support/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include <fmt/format.h>

namespace support {

namespace {

FileWriteError writeError(const std::string& path, const std::string& reason) {
    return FileWriteError(fmt::format("Cannot write output file '{}': {}", path, reason));
}

// Creates and opens a new file beside target, named ".<name>.<random>.tmp",
// with the permissions a new file gets from the process's umask.
int createTemporary(const std::filesystem::path& target, std::filesystem::path& temporary) {
    std::random_device entropy;
    std::mt19937_64 generator(entropy());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = target;
        temporary.replace_filename(fmt::format(".{}.{:016x}.tmp", target.filename().string(), generator()));
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

void writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
    writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void writeFileAtomically(const std::string& path, std::string_view bytes) {
    const std::filesystem::path target(path);
    if (target.filename().empty()) throw writeError(path, "the path names a folder");

    const std::filesystem::path parent = target.parent_path();
    if (!parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error && !std::filesystem::is_directory(parent)) throw writeError(path, error.message());
    }

    std::filesystem::path temporary;
    const int fd = createTemporary(target, temporary);
    if (fd < 0) throw writeError(path, std::strerror(errno));

    const char* data = bytes.data();
    std::size_t left = bytes.size();
    int failure = 0;
    while (left > 0 && failure == 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno != EINTR) failure = errno;
            continue;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        throw writeError(path, std::strerror(failure));
    }
}

}  // namespace support
