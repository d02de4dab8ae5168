// A hostile far end behind a real TCP socket on 127.0.0.1: it accepts one
// connection and sends its pattern over and over, as fast as the socket
// takes it (or one byte per `pause`), until the host hangs up or the peer
// is stopped. It never answers anything.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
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

namespace testing_support {

class FloodingPeer {
public:
    explicit FloodingPeer(std::vector<uint8_t> prefix, std::vector<uint8_t> pattern,
                          std::chrono::milliseconds pause = std::chrono::milliseconds(0))
        : prefix_(std::move(prefix)), pattern_(std::move(pattern)), pause_(pause) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd_, 1) != 0 ||
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("flooding peer: cannot listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FloodingPeer() {
        stop_ = true;
        ::shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        ::close(listenFd_);
    }
    FloodingPeer(const FloodingPeer&) = delete;
    FloodingPeer& operator=(const FloodingPeer&) = delete;

    std::string url() const { return "socket://127.0.0.1:" + std::to_string(port_); }
    // Bytes sent so far.
    uint64_t sent() const { return sent_.load(); }

private:
    void serve() {
        int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) return;
        if (!sendAll(fd, prefix_)) {
            ::close(fd);
            return;
        }
        // With no pause, many copies of the pattern go out per call.
        std::vector<uint8_t> block;
        if (pause_.count() == 0) {
            while (block.size() < 65536) block.insert(block.end(), pattern_.begin(), pattern_.end());
        } else {
            block = pattern_;
        }
        while (!stop_ && sendAll(fd, block)) {
            if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
        }
        ::close(fd);
    }

    // False once the host has gone or the peer is stopped.
    bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            if (stop_) return false;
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
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
};

}  // namespace testing_support
