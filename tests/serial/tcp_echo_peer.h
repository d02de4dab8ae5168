// A plain TCP peer on 127.0.0.1 for the socket transport tests: it accepts
// one connection and echoes every byte until the client closes, or closes
// its end after a given number of bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <thread>

namespace testing_support {

class TcpEchoPeer {
public:
    // closeAfter: close the connection once this many bytes were echoed.
    explicit TcpEchoPeer(std::optional<size_t> closeAfter = std::nullopt) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd_, 1) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("echo peer: cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, closeAfter] { serve(closeAfter); });
    }
    ~TcpEchoPeer() {
        ::shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        ::close(listenFd_);
    }
    uint16_t port() const { return port_; }

private:
    void serve(std::optional<size_t> closeAfter) {
        int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) return;
        size_t echoed = 0;
        uint8_t buffer[4096];
        for (;;) {
            size_t want = sizeof buffer;
            if (closeAfter) want = std::min(want, *closeAfter - echoed);
            if (want == 0) break;
            ssize_t got = ::recv(fd, buffer, want, 0);
            if (got <= 0) break;
            if (::send(fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) break;
            echoed += static_cast<size_t>(got);
        }
        ::close(fd);
    }

    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace testing_support
