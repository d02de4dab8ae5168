// The raw TCP transport ("socket://HOST:PORT") and the buffered, non-blocking
// socket I/O that the RFC 2217 transport reuses.
#include "serial/socket_port.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "serial/tcp_connection.h"

namespace serial {

SocketPort::SocketPort(std::string name, const std::string& host, uint16_t tcpPort, const PortOptions& options)
    : name_(std::move(name)),
      baud_(options.baud),
      readTimeout_(options.readTimeout),
      writeTimeout_(options.writeTimeout) {
    // Rate 0 is refused before connecting, so no socket is opened for it.
    if (options.baud == 0) throw SerialError("could not open port " + name_ + ": invalid baud rate 0");
    fd_ = connectTcp(name_, host, tcpPort);
}

SocketPort::~SocketPort() { close(); }

void SocketPort::checkUsableLocked() const {
    if (fd_ < 0) throw SerialError("port " + name_ + " is not open");
}

// The first reason is kept, since later errors are usually consequences of it. Unsent bytes are
// dropped, but received_ stays, so readers can still collect what arrived before the failure.
void SocketPort::failLocked(const std::string& why) {
    if (brokenReason_.empty()) brokenReason_ = why;
    outgoing_.clear();
}

// Does all socket I/O without blocking: sends what the socket takes, then receives what is there.
// The caller holds mutex_. A closed port throws, but an I/O failure is only recorded in
// brokenReason_, which callers must check afterwards.
void SocketPort::pumpLocked() {
    checkUsableLocked();
    if (!brokenReason_.empty()) return;
    // Sent bytes leave the buffer in one erase, not one per send.
    size_t done = 0;
    while (done < outgoing_.size()) {
        // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE, which ends
        // the process by default.
        ssize_t sent = ::send(fd_, outgoing_.data() + done, outgoing_.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += static_cast<size_t>(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            failLocked("could not write to port " + name_ + ": " + systemMessage(errno));
            return;
        }
    }
    // If 10 bytes were queued and the socket took 6, done is 6 and the last 4 stay for the next
    // pump.
    outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(done));
    uint8_t chunk[16384];
    // Bytes beyond the bound stay in the socket until the reader catches up.
    while (received_.size() < kMaxBufferedInput) {
        // With 1048570 bytes buffered, room is 6 and not 16384, so raw data cannot overshoot the
        // bound.
        const size_t room = std::min(sizeof chunk, kMaxBufferedInput - received_.size());
        ssize_t got = ::recv(fd_, chunk, room, MSG_DONTWAIT);
        if (got > 0) {
            decodeLocked(std::span<const uint8_t>(chunk, static_cast<size_t>(got)));
            // A short read means the socket was drained, so another recv that would only report
            // EAGAIN is saved.
            if (static_cast<size_t>(got) < room) break;
        } else if (got == 0) {
            // Tells an orderly close from other failures; Rfc2217Port reports it as a busy port
            // during negotiation.
            peerClosed_ = true;
            failLocked("port " + name_ + " vanished: the connection was closed by the other end");
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else {
            failLocked("could not read from port " + name_ + ": " + systemMessage(errno));
            break;
        }
    }
}

// The lock is released during the wait so that other threads can use or close the port. State may
// have changed on return, so callers loop back to pumpLocked, which throws if the port was closed
// meanwhile.
void SocketPort::waitLocked(std::unique_lock<std::mutex>& lock, std::optional<Clock::time_point> deadline) {
    short events = POLLIN;
    // POLLOUT is asked for only with bytes queued; an idle socket is nearly always writable, and
    // the wait would return at once.
    if (!outgoing_.empty()) events |= POLLOUT;
    int fd = fd_;
    lock.unlock();
    waitForFd(fd, events, deadline);
    lock.lock();
}

void SocketPort::decodeLocked(std::span<const uint8_t> chunk) { received_.insert(received_.end(), chunk.begin(), chunk.end()); }

void SocketPort::encodeLocked(std::span<const uint8_t> data) { outgoing_.insert(outgoing_.end(), data.begin(), data.end()); }

void SocketPort::setBaudrate(uint32_t baud) {
    std::lock_guard lock(mutex_);
    checkUsableLocked();
    if (baud == 0) throw SerialError("could not set baud rate 0 on port " + name_);
    baud_ = baud;
    baudChangedLocked(baud);
    // A transport that queued nothing for the change needs no I/O here. The same test guards the
    // DTR and RTS setters.
    if (!outgoing_.empty()) {
        pumpLocked();
        if (!brokenReason_.empty()) throw SerialError(brokenReason_);
    }
}

uint32_t SocketPort::baudrate() const {
    std::lock_guard lock(mutex_);
    return baud_;
}

void SocketPort::setReadTimeout(std::optional<double> seconds) {
    std::lock_guard lock(mutex_);
    readTimeout_ = seconds;
}

std::optional<double> SocketPort::readTimeout() const {
    std::lock_guard lock(mutex_);
    return readTimeout_;
}

void SocketPort::setWriteTimeout(std::optional<double> seconds) {
    std::lock_guard lock(mutex_);
    writeTimeout_ = seconds;
}

size_t SocketPort::inWaiting() {
    std::lock_guard lock(mutex_);
    pumpLocked();
    // A failure is held back while unread bytes remain, so the reader gets those first.
    if (received_.empty() && !brokenReason_.empty()) throw SerialError(brokenReason_);
    return received_.size();
}

Bytes SocketPort::read(size_t n) {
    std::optional<double> timeout;
    {
        // The time-out is copied in its own scope because readUntil locks mutex_ again. Changing
        // it later does not affect a read already under way.
        std::lock_guard lock(mutex_);
        timeout = readTimeout_;
    }
    return readUntil(n, deadlineAfter(timeout));
}

Bytes SocketPort::readFor(size_t n, double maxWait) { return readUntil(n, deadlineAfter(maxWait)); }

Bytes SocketPort::readUntil(size_t n, std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    checkUsableLocked();
    for (;;) {
        pumpLocked();
        // A request above the bound is cut short: asking for 2 MiB returns once 1 MiB is buffered,
        // since pumpLocked would receive no more and the wait could not end.
        if (received_.size() >= n || received_.size() >= kMaxBufferedInput) break;
        if (!brokenReason_.empty()) {
            if (received_.empty()) throw SerialError(brokenReason_);
            break;
        }
        // Tested after the pump, so a wait of 0 still returns what has already arrived.
        if (deadline && Clock::now() >= *deadline) break;
        waitLocked(lock, deadline);
    }
    size_t count = std::min(n, received_.size());
    Bytes out(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(count));
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(count));
    return out;
}

void SocketPort::write(std::span<const uint8_t> data) {
    std::unique_lock lock(mutex_);
    // Notices a connection that is already broken before data is queued. The pumps in the loop
    // also receive, so a peer that is itself blocked on sending can make progress while this side
    // writes.
    pumpLocked();
    if (!brokenReason_.empty()) throw SerialError(brokenReason_);
    encodeLocked(data);
    auto deadline = deadlineAfter(writeTimeout_);
    for (;;) {
        pumpLocked();
        if (!brokenReason_.empty()) throw SerialError(brokenReason_);
        if (outgoing_.empty()) return;
        if (deadline && Clock::now() >= *deadline) {
            // The unsent rest is dropped so that it does not go out ahead of a later write. Part
            // of data may already have been sent.
            outgoing_.clear();
            throw SerialError("write timeout on port " + name_);
        }
        waitLocked(lock, deadline);
    }
}

void SocketPort::resetInputBuffer() {
    std::lock_guard lock(mutex_);
    purgeLocked(true);
    // What has arrived so far is dropped: what was buffered and at most one
    // bounded helping of what waits in the socket, so a peer that keeps
    // sending cannot hold the purge.
    pumpLocked();
    // Taken before the clear: if bytes were still buffered, the purge succeeds and the next read
    // reports the failure.
    bool broken = !brokenReason_.empty() && received_.empty();
    received_.clear();
    if (broken) throw SerialError(brokenReason_);
}

void SocketPort::resetOutputBuffer() {
    std::lock_guard lock(mutex_);
    // Checked here because the pump, which also checks, is skipped when nothing is queued.
    checkUsableLocked();
    purgeLocked(false);
    if (!outgoing_.empty()) pumpLocked();
}

void SocketPort::setDTR(bool active) {
    std::lock_guard lock(mutex_);
    checkUsableLocked();
    dtr_ = active;
    dtrChangedLocked(active);
    if (!outgoing_.empty()) {
        pumpLocked();
        if (!brokenReason_.empty()) throw SerialError(brokenReason_);
    }
}

void SocketPort::setRTS(bool active) {
    std::lock_guard lock(mutex_);
    checkUsableLocked();
    rts_ = active;
    rtsChangedLocked(active);
    if (!outgoing_.empty()) {
        pumpLocked();
        if (!brokenReason_.empty()) throw SerialError(brokenReason_);
    }
}

bool SocketPort::dtr() const {
    std::lock_guard lock(mutex_);
    return dtr_;
}

void SocketPort::close() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    // shutdown wakes a thread that waits on the socket outside the lock.
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // Marks the port closed: a second close(), such as the destructor's, does nothing, and
    // checkUsableLocked throws from now on.
    fd_ = -1;
}

bool SocketPort::isOpen() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

}  // namespace serial
