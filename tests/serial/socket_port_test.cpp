// The raw TCP transport ("socket://") against a plain TCP echo peer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "serial/port.h"
#include "tests/serial/flooding_peer.h"
#include "tests/serial/port_test_util.h"
#include "tests/serial/tcp_echo_peer.h"

namespace serial {
namespace {

using testing_support::allByteValues;
using testing_support::FloodingPeer;
using testing_support::portOptions;
using testing_support::readExactly;
using testing_support::TcpEchoPeer;
using testing_support::waitForInWaiting;

std::string socketUrl(uint16_t port) { return "socket://127.0.0.1:" + std::to_string(port); }

TEST(SocketPort, EchoesEveryByteValueUnchanged) {
    TcpEchoPeer peer;
    auto port = openPort(socketUrl(peer.port()), portOptions(5.0));
    EXPECT_EQ(port->name(), socketUrl(peer.port()));
    Bytes data = allByteValues();
    data.insert(data.end(), 100000, 0xC0);  // more than one socket buffer's worth
    port->write(data);
    EXPECT_EQ(readExactly(*port, data.size()), data);
}

TEST(SocketPort, AFloodingPeerFillsNoMoreThanTheBound) {
    // The peer sends as fast as the socket takes it and never stops; the
    // port takes no more than its bound, whatever is asked of it.
    FloodingPeer peer({}, {0xC0});
    auto port = openPort(peer.url(), portOptions(0.2));
    while (peer.sent() < 4 * Port::kMaxBufferedInput) {
        EXPECT_LE(port->inWaiting(), Port::kMaxBufferedInput);
        Bytes some = port->readFor(1024, 0.01);
        EXPECT_LE(some.size(), 1024u);
    }
    EXPECT_LE(port->inWaiting(), Port::kMaxBufferedInput);
    EXPECT_LE(port->read(16 * Port::kMaxBufferedInput).size(), Port::kMaxBufferedInput);
    // Discarding the input ends although more keeps coming.
    port->resetInputBuffer();
    EXPECT_LE(port->inWaiting(), Port::kMaxBufferedInput);
}

TEST(SocketPort, ReadReturnsShortWhenTheTimeoutRunsOut) {
    TcpEchoPeer peer;
    auto port = openPort(socketUrl(peer.port()), portOptions(0.05));
    EXPECT_TRUE(port->read(4).empty());
    const Bytes three{1, 2, 3};
    port->write(three);
    port->setReadTimeout(5.0);
    Bytes first = port->read(1);
    EXPECT_EQ(first, Bytes{1});
    ASSERT_TRUE(waitForInWaiting(*port, 2));
    EXPECT_EQ(port->inWaiting(), 2u);
    port->setReadTimeout(0.05);
    EXPECT_EQ(port->read(10), (Bytes{2, 3}));
    port->setReadTimeout(0.0);  // zero: only what is there
    EXPECT_TRUE(port->read(10).empty());
}

TEST(SocketPort, LineControlsAreAcceptedAndChangeNothing) {
    TcpEchoPeer peer;
    auto port = openPort(socketUrl(peer.port()), portOptions(5.0));
    port->setBaudrate(921600);
    EXPECT_EQ(port->baudrate(), 921600u);
    EXPECT_TRUE(port->dtr());
    port->setDTR(false);
    port->setRTS(true);
    EXPECT_FALSE(port->dtr());
    port->setBufferSize(1 << 20);
    port->resetOutputBuffer();
    const Bytes data{0xFF, 0xFE};
    port->write(data);  // no Telnet escaping on a raw line
    EXPECT_EQ(readExactly(*port, 2), data);
}

TEST(SocketPort, ResetInputBufferDiscardsWhatArrived) {
    TcpEchoPeer peer;
    auto port = openPort(socketUrl(peer.port()), portOptions(5.0));
    const Bytes stale{9, 9, 9};
    port->write(stale);
    ASSERT_TRUE(waitForInWaiting(*port, 3));
    port->resetInputBuffer();
    EXPECT_EQ(port->inWaiting(), 0u);
    const Bytes fresh{7};
    port->write(fresh);
    EXPECT_EQ(port->read(1), fresh);
}

TEST(SocketPort, PeerClosingIsASerialErrorOnceTheDataIsRead) {
    TcpEchoPeer peer(/*closeAfter=*/2);
    auto port = openPort(socketUrl(peer.port()), portOptions(5.0));
    const Bytes two{'o', 'k'};
    port->write(two);
    EXPECT_EQ(readExactly(*port, 2), two);  // what arrived before the close is still read
    try {
        port->read(1);
        FAIL() << "no error";
    } catch (const SerialError& error) {
        EXPECT_NE(std::string(error.what()).find("closed by the other end"), std::string::npos) << error.what();
    }
    EXPECT_THROW(port->write(two), SerialError);
    EXPECT_THROW(port->inWaiting(), SerialError);
}

TEST(SocketPort, OpenFailuresCarryTheSystemsMessage) {
    uint16_t unused;
    {
        TcpEchoPeer peer;  // a port that was free a moment ago and is closed now
        unused = peer.port();
        auto port = openPort(socketUrl(unused));
    }
    try {
        openPort(socketUrl(unused));
        FAIL() << "no error";
    } catch (const SerialError& error) {
        EXPECT_EQ(std::string(error.what()), "could not open port " + socketUrl(unused) + ": Connection refused");
    }
    EXPECT_THROW(openPort("socket://no-such-host.invalid:1"), SerialError);
}

TEST(SocketPort, PeerThatNeverReadsGivesAWriteTimeout) {
    // A listening socket that never accepts: the connection completes in the
    // backlog, and the write fills every buffer on the way.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string name = socketUrl(ntohs(address.sin_port));
    auto port = openPort(name, portOptions(0.1, 0.1));
    const Bytes lots(16 << 20, 0xAA);  // several times what loopback buffers take
    try {
        port->write(lots);
        ADD_FAILURE() << "no error";
    } catch (const SerialError& error) {
        EXPECT_EQ(std::string(error.what()), "write timeout on port " + name);
    }
    port->close();
    ::close(listener);
}

TEST(SocketPort, ClosedPortRefusesIO) {
    TcpEchoPeer peer;
    auto port = openPort(socketUrl(peer.port()));
    EXPECT_TRUE(port->isOpen());
    port->close();
    port->close();  // twice is harmless
    EXPECT_FALSE(port->isOpen());
    EXPECT_THROW(port->read(1), SerialError);
    const Bytes one{1};
    EXPECT_THROW(port->write(one), SerialError);
    EXPECT_THROW(port->inWaiting(), SerialError);
}

}  // namespace
}  // namespace serial
