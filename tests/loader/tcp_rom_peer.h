// A FakeChip behind a real TCP socket on 127.0.0.1, for the tests that go
// through the serial facility's "socket://" transport: it accepts one
// connection, cuts the received stream into SLIP frames and sends back
// whatever the FakeChip answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <thread>

#include "fake_chip.h"

namespace loader::testing {

class TcpRomPeer {
public:
    explicit TcpRomPeer(FakeChip& chip) : chip_(chip) {
        chip_.attach(answers_);
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd_, 1) != 0 ||
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("ROM peer: cannot listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TcpRomPeer() { stop(); }

    // Ends the conversation; the chip's records may be read afterwards.
    void stop() {
        if (!thread_.joinable()) return;
        ::shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        ::close(listenFd_);
    }
    std::string url() const { return "socket://127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) return;
        Bytes pending;
        uint8_t buffer[4096];
        for (;;) {
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            pending.insert(pending.end(), buffer, buffer + got);
            // Hand every complete frame to the chip, keep the rest.
            for (;;) {
                auto open = std::find(pending.begin(), pending.end(), 0xC0);
                if (open == pending.end()) {
                    pending.clear();
                    break;
                }
                auto close = std::find(open + 1, pending.end(), 0xC0);
                if (close == pending.end()) {
                    pending.erase(pending.begin(), open);
                    break;
                }
                answers_.write(Bytes(open, close + 1));
                pending.erase(pending.begin(), close + 1);
            }
            Bytes reply;
            while (size_t n = answers_.inWaiting()) {
                Bytes chunk = answers_.read(n);
                reply.insert(reply.end(), chunk.begin(), chunk.end());
            }
            if (!reply.empty() && ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
        }
        ::close(fd);
    }

    FakeChip& chip_;
    ScriptedPort answers_{std::make_shared<FakeClock>(), "peer"};
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace loader::testing
