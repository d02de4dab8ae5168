// A plain TCP peer on 127.0.0.1 for the socket transport tests: it accepts
// one connection and echoes every byte until the client closes, or closes
// its end after a given number of bytes.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "tests/common/loopback_peer.h"

namespace testing_support {

class TcpEchoPeer {
public:
    // closeAfter: close the connection once this many bytes were echoed.
    explicit TcpEchoPeer(std::optional<size_t> closeAfter = std::nullopt)
        : peer_([closeAfter](int fd, const std::atomic<bool>&) { echo(fd, closeAfter); }) {}
    uint16_t port() const { return peer_.port(); }

private:
    static void echo(int fd, std::optional<size_t> closeAfter) {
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
    }

    tests::LoopbackPeer peer_;
};

}  // namespace testing_support
