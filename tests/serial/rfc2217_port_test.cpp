// The RFC 2217 client against the simulated line server: line settings,
// modem lines and purges reach the far end in order, data with 0xFF bytes
// crosses both ways, and time-outs and discards behave like a local port.
#include "serial/rfc2217_port.h"

#include <gtest/gtest.h>

#include <future>

#include "serial/port.h"
#include "sim/line/line_server.h"
#include "tests/serial/port_test_util.h"
#include "tests/serial/recording_device.h"

namespace serial {
namespace {

using testing_support::allByteValues;
using testing_support::portOptions;
using testing_support::readExactly;
using testing_support::RecordingDevice;
using testing_support::waitForInWaiting;
using Log = std::vector<std::string>;

class Rfc2217PortTest : public ::testing::Test {
protected:
    std::unique_ptr<Port> open(PortOptions options = portOptions(5.0)) {
        auto port = openPort(server.url(), options);
        // Round trip so the opening settings have reached the device.
        EXPECT_TRUE(device->waitForEntry("lines:11"));
        return port;
    }

    std::shared_ptr<RecordingDevice> device = std::make_shared<RecordingDevice>(/*echo=*/true);
    sim::LineServer server{device};
};

TEST_F(Rfc2217PortTest, OpeningSetsRateAndAssertsBothLines) {
    auto port = open(portOptions(std::nullopt, 5.0, 74880));
    EXPECT_EQ(device->log(), (Log{"baud:74880", "lines:10", "lines:11"}));
    EXPECT_TRUE(port->dtr());
    EXPECT_EQ(port->baudrate(), 74880u);
}

TEST_F(Rfc2217PortTest, LineControlsReachTheFarEndInOrderWithTheData) {
    auto port = open();
    device->clearLog();
    const Bytes a{'A'}, b{'B'};
    port->setDTR(false);
    port->setRTS(true);
    port->write(a);
    port->setRTS(false);
    port->setRTS(false);  // no change: the device hears nothing
    port->setBaudrate(921600);
    port->write(b);
    port->resetInputBuffer();
    port->resetOutputBuffer();
    port->setDTR(true);
    ASSERT_TRUE(device->waitForEntry("lines:10"));
    EXPECT_EQ(device->log(),
              (Log{"lines:01", "rx:41", "lines:00", "baud:921600", "rx:42", "purge", "purge", "lines:10"}));
    EXPECT_TRUE(port->dtr());
    EXPECT_EQ(port->baudrate(), 921600u);
    // The server's confirmations come in the stream before the echo of a
    // last marker byte (earlier echoes may or may not have been purged).
    const Bytes marker{'Z'};
    port->write(marker);
    Bytes seen;
    while (seen.empty() || seen.back() != 'Z') {
        Bytes part = port->read(1);
        ASSERT_FALSE(part.empty());
        seen.push_back(part[0]);
    }
    EXPECT_EQ(dynamic_cast<Rfc2217Port&>(*port).confirmedBaudrate(), 921600u);
}

TEST_F(Rfc2217PortTest, DataWithIacBytesCrossesBothWaysUnchanged) {
    auto port = open();
    device->clearLog();
    Bytes data = allByteValues();
    data.insert(data.end(), 5000, 0xFF);
    port->write(data);  // the device echoes it
    EXPECT_EQ(readExactly(*port, data.size()), data);
    EXPECT_EQ(device->received(), data);
}

TEST_F(Rfc2217PortTest, ReadTimeoutReturnsWhatArrived) {
    auto port = open(portOptions(0.05));
    EXPECT_TRUE(port->read(10).empty());
    const Bytes three{0xFF, 0x00, 0xFF};
    device->send(three);
    ASSERT_TRUE(waitForInWaiting(*port, 3));
    EXPECT_EQ(port->inWaiting(), 3u);
    EXPECT_EQ(port->read(10), three);
    EXPECT_EQ(port->inWaiting(), 0u);
}

TEST_F(Rfc2217PortTest, ResetInputBufferDiscardsReceivedData) {
    auto port = open();
    const Bytes stale{1, 2, 3};
    device->send(stale);
    ASSERT_TRUE(waitForInWaiting(*port, 3));
    port->resetInputBuffer();
    EXPECT_EQ(port->inWaiting(), 0u);
    EXPECT_TRUE(device->waitForEntry("purge"));
    const Bytes fresh{4};
    device->send(fresh);
    EXPECT_EQ(port->read(1), fresh);
}

TEST_F(Rfc2217PortTest, VanishingServerIsASerialErrorNotAHang) {
    auto port = open(portOptions(std::nullopt));  // no read time-out: only the error can end the read
    auto blockedRead = std::async(std::launch::async, [&] { return port->read(100); });
    ASSERT_TRUE(device->waitForEntry("lines:11"));
    server.dropClient();
    ASSERT_EQ(blockedRead.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_THROW(blockedRead.get(), SerialError);
    const Bytes one{1};
    EXPECT_THROW(port->write(one), SerialError);
    EXPECT_THROW(port->inWaiting(), SerialError);
    EXPECT_THROW(port->setDTR(false), SerialError);
}

TEST_F(Rfc2217PortTest, BusyServerIsASerialError) {
    auto first = open();
    try {
        openPort(server.url());
        FAIL() << "no error";
    } catch (const SerialError& error) {
        EXPECT_NE(std::string(error.what()).find(server.url()), std::string::npos) << error.what();
    }
}

// A peer that answers every request for com port control with DONT.
class RefusingPeer : public RecordingDevice {
public:
    void receive(std::span<const uint8_t> bytes) override {
        RecordingDevice::receive(bytes);
        const uint8_t refusal[] = {telnet::IAC, telnet::DONT, telnet::OPTION_COM_PORT};
        send(refusal);
    }
};

TEST(Rfc2217Port, ServerRefusingComPortControlIsASerialError) {
    sim::LineServer raw(std::make_shared<RefusingPeer>(), {.mode = sim::LineMode::Raw});
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(raw.port());
    try {
        openPort(name);
        FAIL() << "no error";
    } catch (const SerialError& error) {
        EXPECT_STREQ(error.what(),
                     ("could not open port " + name + ": the server refused RFC 2217 com port control").c_str());
    }
}

}  // namespace
}  // namespace serial
