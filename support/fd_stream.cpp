// Descriptor streams: reading with errors reported, writing without SIGPIPE.
#include "support/fd_stream.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

namespace support {

namespace {

// Holds SIGPIPE off the calling thread while it writes, and takes back a
// SIGPIPE that the write raised, so that a reader leaving a pipe early is
// the write error EPIPE and not the end of the whole process (the updater
// runs the tools inside its own process).
class SigpipeHold {
public:
    SigpipeHold() {
        sigemptyset(&sigpipe_);
        sigaddset(&sigpipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        // Noted before the block starts: a SIGPIPE that was already waiting is not this write's,
        // and the destructor must leave it pending.
        alreadyPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
    }
    ~SigpipeHold() {
        if (!alreadyPending_) {
            sigset_t pending;
            sigemptyset(&pending);
            if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
                // A zero timeout makes sigtimedwait a poll: it takes the pending signal and never
                // blocks. This has to come before the old mask is restored, or the signal would be
                // delivered the moment it is unblocked.
                const timespec noWait{};
                while (sigtimedwait(&sigpipe_, nullptr, &noWait) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    // A copy would restore the saved mask a second time, so the object stays with the scope that
    // made it.
    SigpipeHold(const SigpipeHold&) = delete;
    SigpipeHold& operator=(const SigpipeHold&) = delete;

private:
    sigset_t sigpipe_;
    sigset_t previous_;
    bool alreadyPending_ = false;
};

}  // namespace

int writeAll(int fd, std::string_view data) {
    const int savedErrno = errno;
    const SigpipeHold hold;
    int failure = 0;
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        // No progress on non-empty data comes without an errno and could repeat forever, so it is
        // reported as EIO.
        if (written == 0) {
            failure = EIO;
            break;
        }
        // After a short write the loop goes on with the rest: 4 of 10 bytes written leaves the
        // last 6 for the next round.
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    errno = savedErrno;
    return failure;
}

FdInputBuffer::int_type FdInputBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (true) {
        const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
        if (got > 0) {
            setg(buffer_, buffer_, buffer_ + got);
            return traits_type::to_int_type(buffer_[0]);
        }
        // The end is not remembered: a later call reads the descriptor again.
        if (got == 0) return traits_type::eof();
        if (errno == EINTR) continue;
        throw FileReadError(fmt::format("Cannot read {}: {}", name_, std::strerror(errno)));
    }
}

bool FdOutputBuffer::drain() {
    // The first error sticks. Nothing is written after it, so error() keeps the original reason
    // and no later bytes land behind a gap.
    if (error_ != 0) return false;
    const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    error_ = writeAll(fd_, pending);
    setp(buffer_, buffer_ + sizeof buffer_);
    return error_ == 0;
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    // Called with eof there is no character to store, only a drain; not_eof turns that into a
    // value that does not look like failure.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize FdOutputBuffer::xsputn(const char* data, std::streamsize size) {
    // An exact fit is still copied and leaves the buffer full; the next character then drains it
    // through overflow(). The size is at most 65536 here, so the cast to int loses nothing.
    if (size <= epptr() - pptr()) {
        std::memcpy(pptr(), data, static_cast<std::size_t>(size));
        pbump(static_cast<int>(size));
        return size;
    }
    // Larger than the room left: pass it straight through.
    if (!drain()) return 0;
    // The buffered bytes have just been drained, so writing this block directly keeps the order.
    error_ = writeAll(fd_, std::string_view(data, static_cast<std::size_t>(size)));
    return error_ == 0 ? size : 0;
}

int FdOutputBuffer::sync() { return drain() ? 0 : -1; }

std::optional<std::string> readAtMost(std::streambuf& input, std::size_t limit) {
    constexpr std::size_t kStep = 65536;
    std::string bytes;
    while (bytes.size() <= limit) {
        const std::size_t before = bytes.size();
        // One byte past the limit is enough to prove the input too long. With a limit of 100000
        // the steps are 65536 and 34465 bytes; if both fill, the size is 100001 and the loop ends
        // with no result.
        bytes.resize(before + std::min(kStep, limit + 1 - before));
        const std::streamsize got =
            input.sgetn(bytes.data() + before, static_cast<std::streamsize>(bytes.size() - before));
        // Cuts off the zero bytes that resize() added beyond what arrived; a negative count is
        // taken as nothing read.
        bytes.resize(before + static_cast<std::size_t>(std::max<std::streamsize>(got, 0)));
        if (got <= 0) return bytes;
    }
    return std::nullopt;
}

}  // namespace support
