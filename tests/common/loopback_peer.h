// A far end behind a real TCP socket on 127.0.0.1 for the tests that go
// through the "socket://" transport: it listens on a free port, accepts one
// connection on a thread of its own and hands it to the test's conversation,
// closing the connection when the conversation returns.
//
//     tests::LoopbackPeer peer([](int fd, const std::atomic<bool>& stopping) { ...recv/send on fd... });
//     auto port = serial::openPort(peer.url(), options);
//
// stop() (or the destructor) sets `stopping`, stops the accepting and waits
// for the conversation to end: a conversation that blocks on the connection
// ends when the client closes its end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace tests {

class LoopbackPeer {
public:
    using Conversation = std::function<void(int fd, const std::atomic<bool>& stopping)>;

    explicit LoopbackPeer(Conversation conversation) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd_, 1) != 0 ||
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (listenFd_ >= 0) ::close(listenFd_);
            throw std::runtime_error("loopback peer: cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, conversation = std::move(conversation)] {
            const int fd = ::accept(listenFd_, nullptr, nullptr);
            if (fd < 0) return;
            conversation(fd, stopping_);
            ::close(fd);
        });
    }
    ~LoopbackPeer() { stop(); }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    uint16_t port() const { return port_; }
    std::string url() const { return "socket://127.0.0.1:" + std::to_string(port_); }

    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        ::shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        ::close(listenFd_);
    }

private:
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace tests
