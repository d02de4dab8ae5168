// The serial port as every layer above sees it.
//
// A Port is one open serial line: a native device (/dev/ttyUSB0, COM3), a raw
// TCP stream ("socket://HOST:PORT", as emulators offer) or a port on another
// machine or in the simulated chip ("rfc2217://HOST:PORT"). openPort picks the
// transport from the name; callers pass names through unchanged.
//
// Failures of the port itself (cannot open, busy, vanished, write time-out,
// a rate the driver refuses) are SerialError, never a protocol error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/errors.h"

namespace serial {

class SerialError : public support::ToolError {
public:
    using support::ToolError::ToolError;
    std::string_view kind() const override { return "Serial port error"; }
};

// The port exists but this user may not open it (on Linux: not in the
// group that owns the device, usually dialout).
class PortAccessDenied : public SerialError {
public:
    using SerialError::SerialError;
};

// Another program (or another client of a port server) has the port open.
class PortBusy : public SerialError {
public:
    using SerialError::SerialError;
};

// The platform cannot list its ports.
class EnumerationUnsupported : public SerialError {
public:
    using SerialError::SerialError;
};

using Bytes = std::vector<uint8_t>;

class Port {
public:
    // Received bytes a port keeps for its reader at most; beyond that it
    // stops taking data from its source (the peer then waits), so a flooding
    // peer cannot make a port grow without bound.
    static constexpr size_t kMaxBufferedInput = size_t{1} << 20;

    virtual ~Port() = default;

    virtual const std::string& name() const = 0;

    virtual void setBaudrate(uint32_t baud) = 0;  // SerialError when refused
    virtual uint32_t baudrate() const = 0;

    // Read time-out in seconds; nullopt waits without limit.
    virtual void setReadTimeout(std::optional<double> seconds) = 0;
    virtual std::optional<double> readTimeout() const = 0;
    // Write time-out in seconds; ports that cannot take one ignore it.
    virtual void setWriteTimeout(std::optional<double> seconds) = 0;

    // Bytes received and not yet read.
    virtual size_t inWaiting() = 0;
    // Up to n bytes: returns as soon as n bytes are there, or with fewer
    // (possibly none) when the read time-out runs out.
    virtual Bytes read(size_t n) = 0;
    // The same, waiting at most maxWait seconds whatever the read time-out
    // is (0: only what has already arrived). Callers that must notice a
    // cancellation wait in short steps with this.
    virtual Bytes readFor(size_t n, double maxWait) = 0;
    // All of data, or SerialError (write time-out, vanished port).
    virtual void write(std::span<const uint8_t> data) = 0;

    virtual void resetInputBuffer() = 0;   // discard what was received
    virtual void resetOutputBuffer() = 0;  // discard what waits to be sent

    virtual void setDTR(bool active) = 0;
    virtual void setRTS(bool active) = 0;
    virtual bool dtr() const = 0;           // DTR as last set

    // The driver's receive buffer, where the platform allows setting it.
    virtual void setBufferSize(size_t /*rxBytes*/) {}

    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};

struct PortOptions {
    uint32_t baud = 115200;
    std::optional<double> readTimeout;     // nullopt: no limit
    std::optional<double> writeTimeout;
};

// Opens a port by name: "socket://HOST:PORT", "rfc2217://HOST:PORT", or a
// native device name. 8N1, no flow control.
std::unique_ptr<Port> openPort(const std::string& name, const PortOptions& options = {});

struct PortInfo {
    std::string device;
    std::string description;
    std::optional<uint16_t> usbProductId;
    std::optional<uint16_t> usbVendorId;
};

// All serial ports of the system (empty when there are none); throws
// EnumerationUnsupported when the platform cannot list them.
std::vector<PortInfo> listPorts();

}  // namespace serial
