// Advisory file locks with a bounded, cancellable wait.
#include "support/file_lock.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

namespace support {

namespace {

// How often a held lock is tried again: short next to any update step.
constexpr std::chrono::milliseconds kRetryPause{50};

}  // namespace

FileLock::FileLock(const std::string& path, Mode mode, const CancelToken& cancel, std::chrono::milliseconds maxWait) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) throw FileLockError(fmt::format("Cannot open the lock file {}: {}", path, std::strerror(errno)));
    const int operation = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    const auto deadline = std::chrono::steady_clock::now() + maxWait;
    while (::flock(fd_, operation) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            ::close(fd_);
            throw FileLockError(fmt::format("Cannot lock {}: {}", path, std::strerror(error)));
        }
        if (cancel.cancelled() || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd_);
            cancel.check();
            throw FileLockError(fmt::format(
                "{} is still locked by another update after {} s; wait for it to finish, then try again", path,
                std::chrono::duration_cast<std::chrono::seconds>(maxWait).count()));
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

}  // namespace support
