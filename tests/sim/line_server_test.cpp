// The line server: what a client does reaches the device, what the device
// sends reaches the client, in both modes; disconnects, vanishing
// connections, busy lines and many servers side by side.
#include "sim/line/line_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "serial/port.h"
#include "serial/telnet_codec.h"
#include "sim/line/shared_line.h"
#include "tests/serial/port_test_util.h"
#include "tests/serial/recording_device.h"

namespace sim {
namespace {

using serial::Bytes;
using testing_support::allByteValues;
using testing_support::portOptions;
using testing_support::readExactly;
using testing_support::RecordingDevice;
using Log = std::vector<std::string>;
namespace telnet = serial::telnet;

LineServerOptions rawMode() {
    LineServerOptions options;
    options.mode = LineMode::Raw;
    return options;
}

// A bare TCP client, to see the server's bytes exactly as they are sent.
class BareClient {
public:
    explicit BareClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect");
        timeval guard{10, 0};  // against hangs only
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    }
    ~BareClient() { close(); }
    void send(const Bytes& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
    Bytes receive(size_t n) {
        Bytes data(n);
        size_t got = 0;
        while (got < n) {
            ssize_t part = ::recv(fd_, data.data() + got, n - got, 0);
            if (part <= 0) break;
            got += static_cast<size_t>(part);
        }
        data.resize(got);
        return data;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(LineServer, RawModePassesBytesVerbatimBothWays) {
    auto device = std::make_shared<RecordingDevice>();
    LineServer server(device, rawMode());
    EXPECT_EQ(server.url(), "socket://127.0.0.1:" + std::to_string(server.port()));
    auto port = serial::openPort(server.url(), portOptions(5.0));
    // Telnet bytes are plain data on a raw line.
    const Bytes fromHost = concat({allByteValues(), telnet::negotiation(telnet::WILL, telnet::OPTION_COM_PORT)});
    port->write(fromHost);
    ASSERT_TRUE(device->waitForBytes(fromHost.size()));
    EXPECT_EQ(device->received(), fromHost);
    port->setDTR(false);  // no modem lines on a raw line
    port->setBaudrate(921600);
    device->send(fromHost);
    EXPECT_EQ(readExactly(*port, fromHost.size()), fromHost);
    for (const std::string& entry : device->log()) EXPECT_TRUE(entry.starts_with("rx:")) << entry;
}

TEST(LineServer, AnswersTheTelnetNegotiationAndComPortCommands) {
    auto device = std::make_shared<RecordingDevice>();
    LineServer server(device);
    BareClient client(server.port());
    using namespace telnet;
    // Agreed options are confirmed once; an option the server lacks (ECHO)
    // is refused; a SET-BAUDRATE is confirmed with code 101.
    client.send(concat({negotiation(WILL, OPTION_COM_PORT), negotiation(DO, OPTION_BINARY), negotiation(DO, 1)}));
    EXPECT_EQ(client.receive(9),
              concat({negotiation(DO, OPTION_COM_PORT), negotiation(WILL, OPTION_BINARY), negotiation(WONT, 1)}));
    client.send(concat({comPortCommand(com::SET_BAUDRATE, baudValue(0x0001C2FF)), Bytes{'h', IAC, IAC, 'i'},
                        comPortCommand(com::SET_CONTROL, Bytes{com::CONTROL_RTS_ON}),
                        comPortCommand(com::SET_CONTROL, Bytes{com::CONTROL_DTR_REQUEST}),
                        comPortCommand(com::PURGE_DATA, Bytes{com::PURGE_BOTH})}));
    const Bytes expected = concat({comPortCommand(101, baudValue(0x0001C2FF)), comPortCommand(105, Bytes{com::CONTROL_RTS_ON}),
                                   comPortCommand(105, Bytes{com::CONTROL_DTR_OFF}), comPortCommand(112, Bytes{com::PURGE_BOTH})});
    EXPECT_EQ(client.receive(expected.size()), expected);
    EXPECT_EQ(device->log(), (Log{"baud:115455", "rx:68ff69", "lines:01", "purge"}));
}

TEST(LineServer, DeviceOutputIsEscapedAndReachesAnRfc2217Client) {
    auto device = std::make_shared<RecordingDevice>();
    LineServer server(device);
    BareClient client(server.port());
    // Output sent before the server took the connection would be dropped.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.clientConnected() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    device->send(Bytes{0xFF, 0x01});
    EXPECT_EQ(client.receive(3), (Bytes{0xFF, 0xFF, 0x01}));
}

TEST(LineServer, ClientClosingIsADisconnectAndTheLineIsFreeAgain) {
    auto device = std::make_shared<RecordingDevice>(/*echo=*/true);
    LineServer server(device);
    for (int round = 0; round < 2; ++round) {
        auto port = serial::openPort(server.url(), portOptions(5.0));
        const Bytes ping{'p', static_cast<uint8_t>(round)};
        port->write(ping);
        EXPECT_EQ(readExactly(*port, 2), ping);
        port->close();
        ASSERT_TRUE(device->waitForEntry("disconnected"));
        device->clearLog();
    }
    EXPECT_EQ(server.connectionsAccepted(), 2u);
    // Output with nobody connected goes nowhere.
    device->send(Bytes{1, 2, 3});
}

TEST(LineServer, DroppedConnectionFailsTheClientWithSerialErrors) {
    auto device = std::make_shared<RecordingDevice>(/*echo=*/true);
    LineServer server(device);
    auto port = serial::openPort(server.url(), portOptions(std::nullopt));
    const Bytes half{1, 2, 3};
    port->write(half);
    EXPECT_EQ(readExactly(*port, 3), half);
    auto blockedRead = std::async(std::launch::async, [&] { return port->read(1000); });
    server.dropClient();
    EXPECT_FALSE(server.clientConnected());
    EXPECT_TRUE(device->waitForEntry("disconnected"));
    ASSERT_EQ(blockedRead.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_THROW(blockedRead.get(), serial::SerialError);
    EXPECT_THROW(port->write(half), serial::SerialError);
    server.dropClient();  // nobody connected: nothing happens
    // The server takes the next client.
    auto again = serial::openPort(server.url(), portOptions(5.0));
    again->write(half);
    EXPECT_EQ(readExactly(*again, 3), half);
}

std::string openError(const std::string& url) {
    try {
        serial::openPort(url, portOptions(5.0));
    } catch (const serial::SerialError& error) {
        return error.what();
    }
    return "(opened)";
}

void waitUntilFree(const LineServer& server) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.clientConnected() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST(LineServer, ASecondClientIsToldTheLineIsBusyAndTheFirstCarriesOn) {
    auto device = std::make_shared<RecordingDevice>(/*echo=*/true);
    LineServer server(device);
    auto first = serial::openPort(server.url(), portOptions(5.0));
    EXPECT_EQ(openError(server.url()),
              "could not open port " + server.url() + ": the port is busy (another client has it open)");

    // What a turned-away client sees on the wire: the notice, then an orderly
    // close, also when it had sent something first (no reset).
    for (int i = 0; i < 12; ++i) {  // more than the server keeps waiting for their client to close
        BareClient busy(server.port());
        busy.send(telnet::negotiation(telnet::WILL, telnet::OPTION_COM_PORT));
        const std::string notice = "Port busy: another client has this serial line open.\r\n";
        const Bytes got = busy.receive(notice.size() + 16);
        EXPECT_EQ(std::string(got.begin(), got.end()), notice);
    }

    const Bytes ping{'o', 'k'};
    first->write(ping);
    EXPECT_EQ(readExactly(*first, 2), ping) << "the first client's line is untouched";
    EXPECT_EQ(server.connectionsAccepted(), 1u);
    first->close();
    waitUntilFree(server);
    auto next = serial::openPort(server.url(), portOptions(5.0));
    next->write(ping);
    EXPECT_EQ(readExactly(*next, 2), ping) << "free again once the first has gone";
}

TEST(LineServer, ServersOfOneLineShareItsOccupancy) {
    auto line = std::make_shared<SharedLine>(std::make_shared<RecordingDevice>(/*echo=*/true));
    auto occupancy = std::make_shared<LineOccupancy>();
    LineServer rfc2217(line, {.mode = LineMode::Rfc2217, .port = 0, .occupancy = occupancy});
    LineServer raw(line, {.mode = LineMode::Raw, .port = 0, .occupancy = occupancy});

    auto onRaw = serial::openPort(raw.url(), portOptions(5.0));
    const Bytes ping{'r'};
    onRaw->write(ping);
    EXPECT_EQ(readExactly(*onRaw, 1), ping);
    EXPECT_EQ(openError(rfc2217.url()),
              "could not open port " + rfc2217.url() + ": the port is busy (another client has it open)");
    onRaw->close();
    waitUntilFree(raw);
    auto onRfc2217 = serial::openPort(rfc2217.url(), portOptions(5.0));
    onRfc2217->write(ping);
    EXPECT_EQ(readExactly(*onRfc2217, 1), ping);
    // A raw client now gets no line: the server closes at once (a raw socket
    // has no way to say why), and the line stays with the first client.
    BareClient turnedAway(raw.port());
    EXPECT_TRUE(turnedAway.receive(1).empty());
    EXPECT_EQ(raw.connectionsAccepted(), 1u);
}

TEST(LineServer, ThrowingDeviceCostsTheClientItsConnection) {
    struct Throwing : RecordingDevice {
        void receive(std::span<const uint8_t>) override { throw std::runtime_error("device broke"); }
    };
    LineServer server(std::make_shared<Throwing>(), rawMode());
    auto port = serial::openPort(server.url(), portOptions(5.0));
    // The reset may already meet the write, or only the read after it.
    EXPECT_THROW(
        {
            port->write(Bytes{1});
            port->read(1);
        },
        serial::SerialError);
    EXPECT_EQ(server.deviceFailure(), "device broke");
}

TEST(LineServer, ManyServersSideBySideAndStopNeverWaitsForTheClient) {
    std::vector<std::shared_ptr<RecordingDevice>> devices;
    std::vector<std::unique_ptr<LineServer>> servers;
    std::vector<std::unique_ptr<serial::Port>> ports;
    for (int i = 0; i < 8; ++i) {
        devices.push_back(std::make_shared<RecordingDevice>(/*echo=*/true));
        servers.push_back(std::make_unique<LineServer>(devices.back(), i % 2 ? rawMode() : LineServerOptions{}));
        ports.push_back(serial::openPort(servers.back()->url(), portOptions(5.0)));
    }
    for (int i = 0; i < 8; ++i) {
        const Bytes tag{static_cast<uint8_t>(i), 0xFF};
        ports[i]->write(tag);
        EXPECT_EQ(readExactly(*ports[i], 2), tag);
    }
    // A device floods a client that never reads; stopping must not wait.
    const Bytes flood(1 << 20, 0x55);
    devices[0]->send(flood);
    servers[0]->stop();
    servers[0]->stop();
    EXPECT_TRUE(devices[0]->waitForEntry("disconnected"));
    servers.clear();  // the destructors stop the rest
}

TEST(LineServer, BindingATakenPortFails) {
    LineServer first(std::make_shared<RecordingDevice>());
    LineServerOptions same;
    same.port = first.port();
    EXPECT_THROW(LineServer(std::make_shared<RecordingDevice>(), same), std::runtime_error);
}

}  // namespace
}  // namespace sim
