// Test doubles for the link: a scripted in-memory serial port, a clock that
// only records waits, and a serial facility over named scripted ports.
//
// The port keeps what arrives as a queue of chunks: inWaiting() reports the
// bytes of the first chunk only, the way bytes that have "arrived so far"
// would, and a read with nothing queued returns nothing at once, the fake
// clock moved on by the wait it was given (a read time-out). A responder,
// when set, sees every write and may queue answers.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/clock.h"
#include "loader/serial_facility.h"
#include "serial/port.h"

namespace loader::testing {

using Bytes = std::vector<uint8_t>;

class FakeClock final : public support::Clock {
public:
    double now() override { return now_; }
    void sleep(double seconds) override {
        sleeps.push_back(seconds);
        now_ += seconds;
    }
    void advance(double seconds) { now_ += seconds; }

    std::vector<double> sleeps;

private:
    double now_ = 1000.0;
};

class ScriptedPort final : public serial::Port {
public:
    struct LineEvent {
        double time;
        char line;   // 'D' (DTR) or 'R' (RTS)
        bool active;
    };

    explicit ScriptedPort(std::shared_ptr<FakeClock> clock, std::string name = "/dev/ttyTEST0")
        : clock_(std::move(clock)), name_(std::move(name)) {}

    // Queue bytes as one arriving chunk.
    void arrive(Bytes chunk) {
        if (!chunk.empty()) chunks_.push_back(std::move(chunk));
    }
    // Queue one SLIP frame of the payload as one chunk.
    void arriveFrame(const Bytes& payload);
    size_t queuedBytes() const;

    std::function<void(ScriptedPort&, const Bytes& written)> responder;
    // Called before every read: may queue what "arrives" by then.
    std::function<void(ScriptedPort&)> beforeRead;

    // What the host did.
    std::vector<Bytes> writes;
    std::vector<LineEvent> lineEvents;
    std::vector<std::optional<double>> readTimeoutsSet;
    std::vector<uint32_t> baudsSet;
    int inputResets = 0;
    int outputResets = 0;
    int portReads = 0;
    bool refuseBaud = false;      // setBaudrate throws SerialError
    bool refuseWriteTimeout = false;
    bool vanished = false;        // writes fail as on an unplugged device
    std::optional<double> writeTimeoutValue;

    // serial::Port
    const std::string& name() const override { return name_; }
    void setBaudrate(uint32_t baud) override;
    uint32_t baudrate() const override { return baud_; }
    void setReadTimeout(std::optional<double> seconds) override {
        readTimeoutsSet.push_back(seconds);
        readTimeout_ = seconds;
    }
    std::optional<double> readTimeout() const override { return readTimeout_; }
    void setWriteTimeout(std::optional<double> seconds) override;
    size_t inWaiting() override { return chunks_.empty() ? 0 : chunks_.front().size(); }
    Bytes read(size_t n) override;
    Bytes readFor(size_t n, double maxWait) override;
    void write(std::span<const uint8_t> data) override;
    void resetInputBuffer() override {
        ++inputResets;
        chunks_.clear();
    }
    void resetOutputBuffer() override { ++outputResets; }
    void setDTR(bool active) override;
    void setRTS(bool active) override;
    bool dtr() const override { return dtr_; }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }

private:
    std::shared_ptr<FakeClock> clock_;
    std::string name_;
    std::deque<Bytes> chunks_;
    uint32_t baud_ = 9600;
    std::optional<double> readTimeout_;
    bool dtr_ = false;
    bool open_ = true;
};

// Opens registered ports by name; lists the given port infos.
class FakeSerialFacility final : public SerialFacility {
public:
    std::map<std::string, std::shared_ptr<serial::Port>> ports;
    std::optional<std::vector<serial::PortInfo>> listing;   // absent: enumeration unsupported
    mutable std::vector<std::string> opened;

    std::shared_ptr<serial::Port> open(const std::string& name, const serial::PortOptions& options) const override;
    std::vector<serial::PortInfo> listPorts() const override;
};

// SLIP frame of a payload (tests/common/slip_oracle.h).
Bytes frame(const Bytes& payload);
// The payloads of all complete frames in a byte stream.
std::vector<Bytes> unframe(const Bytes& stream);

}  // namespace loader::testing
