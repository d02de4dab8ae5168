// Native device names: the errors of devices that cannot be opened, and a
// whole conversation over a pseudo-terminal pair. libserialport refuses
// pseudo-terminals (they are not in its device list), so these reach the
// termios port, as emulator and socat ports do in the field.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include "serial/port.h"
#include "tests/serial/port_test_util.h"

namespace serial {
namespace {

using testing_support::allByteValues;
using testing_support::portOptions;
using testing_support::readExactly;
using testing_support::waitForInWaiting;

std::string openError(const std::string& name) {
    try {
        openPort(name);
    } catch (const SerialError& error) {
        return error.what();
    }
    return "no error";
}

TEST(NativePort, DevicesThatCannotBeOpenedGiveTheSystemsReason) {
    EXPECT_EQ(openError("/dev/tovik-no-such-port"),
              "could not open port /dev/tovik-no-such-port: No such file or directory");
    auto file = std::filesystem::temp_directory_path() / ("tovik-not-a-tty-" + std::to_string(::getpid()));
    std::ofstream(file) << "x";
    EXPECT_EQ(openError(file.string()), "could not open port " + file.string() + ": not a serial port");
    std::filesystem::remove(file);
}

// The far end of a pseudo-terminal pair, raw so that bytes pass unchanged.
class PtyPair : public ::testing::Test {
protected:
    void SetUp() override {
        termios raw{};
        ::cfmakeraw(&raw);
        int slave = -1;
        char name[256];
        ASSERT_EQ(::openpty(&master, &slave, name, &raw, nullptr), 0);
        ::close(slave);  // the port under test opens it by name
        slaveName = name;
    }
    void TearDown() override {
        if (master >= 0) ::close(master);
    }
    void sendFromDevice(const Bytes& data) {
        ASSERT_EQ(::write(master, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }
    Bytes readAtDevice(size_t n) {
        Bytes data(n);
        size_t got = 0;
        while (got < n) {
            ssize_t part = ::read(master, data.data() + got, n - got);
            if (part <= 0) break;
            got += static_cast<size_t>(part);
        }
        data.resize(got);
        return data;
    }

    int master = -1;
    std::string slaveName;
};

TEST_F(PtyPair, CarriesEveryByteValueBothWays) {
    auto port = openPort(slaveName, portOptions(5.0));
    EXPECT_EQ(port->name(), slaveName);
    const Bytes data = allByteValues();
    port->write(data);
    EXPECT_EQ(readAtDevice(data.size()), data);
    sendFromDevice(data);
    EXPECT_EQ(readExactly(*port, data.size()), data);
}

TEST_F(PtyPair, TimeoutsWaitingBytesAndDiscards) {
    auto port = openPort(slaveName, portOptions(0.05));
    EXPECT_TRUE(port->read(8).empty());
    sendFromDevice({1, 2, 3});
    ASSERT_TRUE(waitForInWaiting(*port, 3));
    EXPECT_EQ(port->read(8), (Bytes{1, 2, 3}));  // short: the time-out ran out
    sendFromDevice({4, 5});
    ASSERT_TRUE(waitForInWaiting(*port, 2));
    port->resetInputBuffer();
    EXPECT_EQ(port->inWaiting(), 0u);
    port->resetOutputBuffer();
    port->setReadTimeout(std::nullopt);
    EXPECT_EQ(port->readTimeout(), std::nullopt);
    sendFromDevice({6});
    EXPECT_EQ(port->read(1), Bytes{6});
}

TEST_F(PtyPair, RatesAndModemLines) {
    auto port = openPort(slaveName);
    EXPECT_EQ(port->baudrate(), 115200u);
    port->setBaudrate(921600);
    EXPECT_EQ(port->baudrate(), 921600u);
    EXPECT_THROW(port->setBaudrate(12345), SerialError);  // a rate the driver refuses
    EXPECT_EQ(port->baudrate(), 921600u);
    port->setDTR(false);  // a pseudo-terminal has no modem lines: accepted
    port->setRTS(true);
    EXPECT_FALSE(port->dtr());
    port->setBufferSize(1 << 16);
}

TEST_F(PtyPair, DeviceThatNeverReadsGivesAWriteTimeout) {
    auto port = openPort(slaveName, portOptions(0.1, 0.1));
    const Bytes lots(4 << 20, 0xAA);
    EXPECT_THROW(port->write(lots), SerialError);
}

TEST_F(PtyPair, SecondOpenIsBusy) {
    auto port = openPort(slaveName);
    EXPECT_EQ(openError(slaveName), "could not open port " + slaveName + ": the port is busy (another program has it open)");
    port->close();
    EXPECT_FALSE(port->isOpen());
    EXPECT_THROW(port->read(1), SerialError);
    EXPECT_NO_THROW(openPort(slaveName));
}

TEST_F(PtyPair, VanishingDeviceIsASerialErrorNotAHang) {
    auto port = openPort(slaveName);  // no read time-out
    auto blockedRead = std::async(std::launch::async, [&] { return port->read(10); });
    ::close(master);
    master = -1;
    ASSERT_EQ(blockedRead.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_THROW(blockedRead.get(), SerialError);
}

TEST(ListPorts, EnumeratesWithoutFailing) {
    // Whatever this machine has (often nothing): every entry names a device.
    std::vector<PortInfo> ports;
    ASSERT_NO_THROW(ports = listPorts());
    for (const PortInfo& info : ports) {
        EXPECT_FALSE(info.device.empty());
        EXPECT_EQ(info.usbVendorId.has_value(), info.usbProductId.has_value());
    }
}

}  // namespace
}  // namespace serial
