// Atomic replacement of an output file: temporary file, sync, rename.
#include "support/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

namespace support {

namespace {

FileWriteError writeError(const std::string& path, const std::string& reason) {
    return FileWriteError(fmt::format("Cannot write output file '{}': {}", path, reason));
}

// Creates a new, empty file beside target, named ".<name>.<random>.tmp",
// with the permissions a new file gets from the process's umask.
std::filesystem::path createTemporary(const std::string& path, const std::filesystem::path& target) {
    std::random_device entropy;
    std::mt19937_64 generator(entropy());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path temporary = target;
        temporary.replace_filename(fmt::format(".{}.{:016x}.tmp", target.filename().string(), generator()));
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return temporary;
        }
        if (errno != EEXIST) break;
    }
    throw writeError(path, std::strerror(errno));
}

// Pushes the file's data to the disk before it takes the target's name.
int syncFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int failure = ::fsync(fd) != 0 ? errno : 0;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    return failure;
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
    writeFileAtomically(path, [bytes](std::ostream& out) { out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); });
}

void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& produce) {
    const std::filesystem::path target(path);
    if (target.filename().empty()) throw writeError(path, "the path names a folder");
    const std::filesystem::path temporary = createTemporary(path, target);
    try {
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out) throw writeError(path, std::strerror(errno));
            produce(out);
            out.flush();
            if (!out) throw writeError(path, std::strerror(errno));
        }
        if (const int failure = syncFile(temporary); failure != 0) throw writeError(path, std::strerror(failure));
        if (::rename(temporary.c_str(), target.c_str()) != 0) throw writeError(path, std::strerror(errno));
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

}  // namespace support
