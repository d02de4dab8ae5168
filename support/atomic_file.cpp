// Output files: atomic replacement of regular files (temporary file, sync,
// rename), writing straight into devices, FIFOs and descriptor links.
#include "support/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "support/descriptor.h"
#include "support/fd_stream.h"

namespace support {

namespace {

namespace fs = std::filesystem;

// Symbolic links followed before giving up, as the system itself does.
constexpr int kMaxLinks = 40;

FileWriteError writeError(const std::string& path, const std::string& reason) {
    return FileWriteError(fmt::format("Cannot write output file '{}': {}", path, reason));
}

FileWriteError writeError(const std::string& path, int error) { return writeError(path, std::strerror(error)); }

enum class TargetKind {
    NewFile,         // nothing there yet
    RegularFile,     // replaced through a temporary file
    Device,          // device, FIFO or socket: written straight into
    DescriptorLink,  // /dev/stdout, /dev/fd/N, /proc/PID/fd/N: appended to
};

struct Target {
    TargetKind kind;
    fs::path path;        // the file itself, after following symbolic links
    struct stat status {};  // of an existing regular file
    bool linked = false;  // reached through at least one symbolic link
};


// Whether folder is a process's descriptor folder (/proc/PID/fd, also when
// reached as /dev/fd or /proc/self/fd): its entries are open descriptors.
bool isDescriptorFolder(const fs::path& folder) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.empty() ? "." : folder.c_str(), nullptr),
                                                     &std::free);
    if (!real) return false;
    const std::string_view resolved(real.get());
    return resolved.starts_with("/proc/") && resolved.ends_with("/fd");
}

Target resolve(const std::string& path) {
    fs::path current(path);
    for (int links = 0; links <= kMaxLinks; ++links) {
        if (isDescriptorFolder(current.parent_path())) return {TargetKind::DescriptorLink, current, {}, links > 0};
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno == ENOENT) return {TargetKind::NewFile, current, {}, links > 0};
            throw writeError(path, errno);
        }
        if (S_ISLNK(status.st_mode)) {
            std::error_code error;
            const fs::path destination = fs::read_symlink(current, error);
            if (error) throw writeError(path, error.message());
            current = destination.is_absolute() ? destination : current.parent_path() / destination;
            continue;
        }
        if (S_ISDIR(status.st_mode)) throw writeError(path, "the path names a folder");
        if (S_ISREG(status.st_mode)) return {TargetKind::RegularFile, current, status, links > 0};
        return {TargetKind::Device, current, {}, links > 0};
    }
    throw writeError(path, ELOOP);
}

void writeThrough(const std::string& path, const Target& target, const std::function<void(std::ostream&)>& produce) {
    int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    if (target.kind == TargetKind::DescriptorLink) flags |= O_APPEND;
    Descriptor fd(::open(target.path.c_str(), flags));
    if (fd.get() < 0) throw writeError(path, errno);
    FdOutputBuffer buffer(fd.get());
    std::ostream out(&buffer);
    produce(out);
    out.flush();
    if (!out) throw writeError(path, buffer.error() != 0 ? buffer.error() : EIO);
    if (const int failure = fd.close(); failure != 0) throw writeError(path, failure);
}

// Creates a new, empty file beside target, named ".<name>.<random>.tmp",
// with the permissions a new file gets from the process's umask.
std::pair<fs::path, int> createTemporary(const std::string& path, const fs::path& target) {
    std::random_device entropy;
    std::mt19937_64 generator(entropy());
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path temporary = target;
        temporary.replace_filename(fmt::format(".{}.{:016x}.tmp", target.filename().string(), generator()));
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) return {temporary, fd};
        if (errno != EEXIST) break;
    }
    const int error = errno;
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    throw writeError(path,
                     fmt::format("cannot create a file in folder '{}': {}", folder.string(), std::strerror(error)));
}

// Gives the new file the owner and permission bits of the one it replaces.
// When the owner cannot be kept (the process may not give files away), the
// set-user-ID and set-group-ID bits are dropped rather than handed to a file
// of another owner.
int keepOwnerAndMode(int fd, const struct stat& old) {
    mode_t mode = old.st_mode & 07777;
    struct stat now {};
    if (::fstat(fd, &now) != 0) return errno;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        mode &= ~mode_t{S_ISUID | S_ISGID};
    }
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

void replaceFile(const std::string& path, const Target& target, const std::function<void(std::ostream&)>& produce,
                 const FileCalls& calls) {
    const bool exists = target.kind == TargetKind::RegularFile;
    // A file the process may not write stays as it is: replacing it through
    // its folder would defeat its write protection.
    if (exists && ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) throw writeError(path, errno);
    auto [temporary, rawFd] = createTemporary(path, target.path);
    Descriptor fd(rawFd);
    try {
        FdOutputBuffer buffer(fd.get());
        {
            std::ostream out(&buffer);
            produce(out);
            out.flush();
            if (!out) throw writeError(path, buffer.error() != 0 ? buffer.error() : EIO);
        }
        if (exists) {
            if (const int failure = keepOwnerAndMode(fd.get(), target.status); failure != 0) {
                throw writeError(path, failure);
            }
        }
        // The data reaches the disk, and the file is closed without an error,
        // before the file takes the target's name: a failed sync or close
        // leaves the old file as it was.
        if (calls.fsync(fd.get()) != 0) throw writeError(path, errno);
        // The descriptor is gone after close, whether or not it failed.
        if (calls.close(fd.release()) != 0 && errno != EINTR) throw writeError(path, errno);
        if (calls.rename(temporary.c_str(), target.path.c_str()) != 0) throw writeError(path, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // The new name reaches the disk too: after a crash the folder names the
    // new file, not the old one. The file is in place by now, so a folder
    // that cannot be synced (some file systems refuse) is no failure.
    const fs::path folder = target.path.parent_path().empty() ? fs::path(".") : target.path.parent_path();
    if (const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

void writeOutput(const std::string& path, const std::function<void(std::ostream&)>& produce, bool createParents,
                 const FileCalls& calls) {
    if (fs::path(path).filename().empty()) throw writeError(path, "the path names a folder");
    const Target target = resolve(path);
    switch (target.kind) {
        case TargetKind::Device:
        case TargetKind::DescriptorLink:
            writeThrough(path, target, produce);
            return;
        case TargetKind::NewFile:
            // Only the folders of the path as given; a link that leads
            // nowhere must lead into a folder that exists.
            if (createParents && !target.linked && !target.path.parent_path().empty()) {
                std::error_code error;
                fs::create_directories(target.path.parent_path(), error);
                if (error && !fs::is_directory(target.path.parent_path())) throw writeError(path, error.message());
            }
            break;
        case TargetKind::RegularFile:
            break;
    }
    replaceFile(path, target, produce, calls);
}

}  // namespace

void writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
    writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void writeFileAtomically(const std::string& path, std::string_view bytes) {
    writeFileAtomically(path, bytes, systemFileCalls());
}

void writeFileAtomically(const std::string& path, std::string_view bytes, const FileCalls& calls) {
    writeOutput(
        path, [bytes](std::ostream& out) { out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); },
        true, calls);
}

void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& produce) {
    writeOutput(path, produce, false, systemFileCalls());
}

const FileCalls& systemFileCalls() {
    static const FileCalls calls{::fsync, ::close, ::rename};
    return calls;
}

}  // namespace support
