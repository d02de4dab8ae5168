// The "socket://HOST:PORT" transport: a serial line carried as a raw TCP
// byte stream, as emulators and simple port servers offer it.
//
// There are no modem lines and no baud rate on such a line: those calls are
// accepted, remembered and have no effect. The RFC 2217 port builds on this
// class and overrides the hooks that encode, decode and control the line.
//
// All socket I/O is non-blocking under one mutex; waits happen outside it,
// so one thread may read while another writes.
#pragma once

#include <mutex>

#include "serial/port.h"
#include "serial/io_wait.h"

namespace serial {

class SocketPort : public Port {
public:
    // Connects; SerialError "could not open port NAME: REASON" on failure.
    SocketPort(std::string name, const std::string& host, uint16_t tcpPort, const PortOptions& options);
    ~SocketPort() override;

    const std::string& name() const override { return name_; }
    void setBaudrate(uint32_t baud) override;
    uint32_t baudrate() const override;
    void setReadTimeout(std::optional<double> seconds) override;
    std::optional<double> readTimeout() const override;
    void setWriteTimeout(std::optional<double> seconds) override;
    size_t inWaiting() override;
    Bytes read(size_t n) override;
    Bytes readFor(size_t n, double maxWait) override;
    void write(std::span<const uint8_t> data) override;
    void resetInputBuffer() override;
    void resetOutputBuffer() override;
    void setDTR(bool active) override;
    void setRTS(bool active) override;
    bool dtr() const override;
    void close() override;
    bool isOpen() const override;

protected:
    // Turns bytes from the socket into line data (appended to received_).
    // Called with mutex_ held.
    virtual void decodeLocked(std::span<const uint8_t> chunk);
    // Appends data, as it goes on the wire, to outgoing_. Called with mutex_ held.
    virtual void encodeLocked(std::span<const uint8_t> data);
    // Line controls; the raw socket has none. Called with mutex_ held.
    virtual void baudChangedLocked(uint32_t /*baud*/) {}
    virtual void dtrChangedLocked(bool /*active*/) {}
    virtual void rtsChangedLocked(bool /*active*/) {}
    virtual void purgeLocked(bool /*input*/) {}

    // Sends what waits in outgoing_ and reads what the socket has, without
    // waiting. Throws SerialError when the connection broke and nothing
    // received is left to hand out.
    void pumpLocked();
    // Waits (without the mutex) until the socket is readable, or writable
    // when something waits to be sent, or the deadline passes.
    void waitLocked(std::unique_lock<std::mutex>& lock, std::optional<Clock::time_point> deadline);
    // Up to n received bytes, waiting until the deadline at most.
    Bytes readUntil(size_t n, std::optional<Clock::time_point> deadline);
    // Throws when the port is closed or the connection is gone.
    void checkUsableLocked() const;
    // Marks the connection broken (the first reason stays) and drops unsent bytes.
    void failLocked(const std::string& why);

    mutable std::mutex mutex_;
    const std::string name_;
    int fd_ = -1;
    Bytes received_;   // line data not yet read (at most about kMaxBufferedInput)
    Bytes outgoing_;   // wire bytes not yet sent
    bool peerClosed_ = false;
    std::string brokenReason_;  // set once the connection failed
    uint32_t baud_;
    bool dtr_ = true;
    bool rts_ = true;
    std::optional<double> readTimeout_;
    std::optional<double> writeTimeout_;
};

}  // namespace serial
