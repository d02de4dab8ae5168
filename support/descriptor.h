// An open file descriptor that closes itself: the one owner of a descriptor
// that the support code opens, so that no path out of a function leaks it.
#pragma once

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace support {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    // Hands the descriptor over to a caller that closes it.
    int release() { return std::exchange(fd_, -1); }
    // Closes now; gives 0 or the errno of the failure (an interrupted close
    // has closed the descriptor all the same).
    int close() {
        const int result = ::close(std::exchange(fd_, -1));
        return result == 0 || errno == EINTR ? 0 : errno;
    }

private:
    int fd_;
};

}  // namespace support
