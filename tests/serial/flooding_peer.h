// A hostile far end behind a real TCP socket on 127.0.0.1: it accepts one
// connection and sends its pattern over and over, as fast as the socket
// takes it (or one byte per `pause`), until the host hangs up or the peer
// is stopped. It never answers anything.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/loopback_peer.h"

namespace testing_support {

class FloodingPeer {
public:
    explicit FloodingPeer(std::vector<uint8_t> prefix, std::vector<uint8_t> pattern,
                          std::chrono::milliseconds pause = std::chrono::milliseconds(0))
        : prefix_(std::move(prefix)),
          pattern_(std::move(pattern)),
          pause_(pause),
          peer_([this](int fd, const std::atomic<bool>& stopping) { flood(fd, stopping); }) {}
    FloodingPeer(const FloodingPeer&) = delete;
    FloodingPeer& operator=(const FloodingPeer&) = delete;

    std::string url() const { return peer_.url(); }
    // Bytes sent so far.
    uint64_t sent() const { return sent_.load(); }

private:
    void flood(int fd, const std::atomic<bool>& stopping) {
        if (!sendAll(fd, prefix_, stopping)) return;
        // With no pause, many copies of the pattern go out per call.
        std::vector<uint8_t> block;
        if (pause_.count() == 0) {
            while (block.size() < 65536) block.insert(block.end(), pattern_.begin(), pattern_.end());
        } else {
            block = pattern_;
        }
        while (!stopping && sendAll(fd, block, stopping)) {
            if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
        }
    }

    // False once the host has gone or the peer is stopped.
    bool sendAll(int fd, const std::vector<uint8_t>& bytes, const std::atomic<bool>& stopping) {
        size_t done = 0;
        while (done < bytes.size()) {
            if (stopping) return false;
            pollfd entry{fd, POLLOUT, 0};
            if (::poll(&entry, 1, 50) <= 0) continue;
            ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
            sent_ += static_cast<uint64_t>(n);
        }
        return true;
    }

    std::vector<uint8_t> prefix_;
    std::vector<uint8_t> pattern_;
    std::chrono::milliseconds pause_;
    std::atomic<uint64_t> sent_{0};
    tests::LoopbackPeer peer_;  // last: its conversation uses the members above
};

}  // namespace testing_support
