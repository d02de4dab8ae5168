// A FakeChip behind a real TCP socket on 127.0.0.1, for the tests that go
// through the serial facility's "socket://" transport: it accepts one
// connection, cuts the received stream into SLIP frames and sends back
// whatever the FakeChip answers.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "fake_chip.h"
#include "tests/common/loopback_peer.h"

namespace loader::testing {

class TcpRomPeer {
public:
    // The conversation starts with the client's connection, after the chip
    // has its answer port.
    explicit TcpRomPeer(FakeChip& chip)
        : chip_(chip), peer_([this](int fd, const std::atomic<bool>&) { serve(fd); }) {
        chip_.attach(answers_);
    }

    // Ends the conversation; the chip's records may be read afterwards.
    void stop() { peer_.stop(); }
    std::string url() const { return peer_.url(); }

private:
    void serve(int fd) {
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
    }

    FakeChip& chip_;
    ScriptedPort answers_{std::make_shared<FakeClock>(), "peer"};
    tests::LoopbackPeer peer_;  // last: its conversation uses the members above
};

}  // namespace loader::testing
