// The line server: one simulated serial line on a loopback TCP port.
//
// A LineServer listens on 127.0.0.1 and serves one sim::Device to one client
// at a time, as a port server would serve a physical UART:
//
//   - in Rfc2217 mode it speaks Telnet with the Com Port Control option, so a
//     client opening "rfc2217://127.0.0.1:PORT" gets baud changes, DTR/RTS and
//     buffer purges through to the device;
//   - in Raw mode it is a plain byte stream ("socket://127.0.0.1:PORT"), as an
//     emulator offers: data only, no modem lines, no baud.
//
// What the client does reaches the device on the server's own thread:
// data bytes go to Device::receive, DTR/RTS changes (SET-CONTROL) to
// Device::modemLines, SET-BAUDRATE to Device::baudChanged, PURGE-DATA to
// Device::purge, the end of a connection to Device::disconnected. What the
// device hands its Sender goes to the connected client (0xFF escaped in
// Rfc2217 mode); with no client connected it is dropped, as a UART with
// nothing attached drops its output. A second client while one is connected
// is turned away as busy, as a port server does with a port in use: in
// Rfc2217 mode it gets the line "Port busy: another client has this serial
// line open." before the server closes its side (and reads and discards what
// the client still sends, so that the client sees an orderly close rather
// than a reset); an RFC 2217 client reports the port as busy. Servers that
// offer the same line (romsim's RFC 2217 and raw ports) share one
// LineOccupancy, so a client on either makes the line busy for both. The
// Sender may be called from any thread, also from inside the device's own
// callbacks; it never blocks on the network.
//
// Typical use:
//
//   auto device = std::make_shared<MyDevice>();
//   sim::LineServer server(device);                 // Rfc2217 on an ephemeral port
//   auto port = serial::openPort(server.url());     // "rfc2217://127.0.0.1:40123"
//   ...
//   server.dropClient();                            // the cable is pulled
//
// Many servers can run side by side in one process; each has one thread.
// The destructor stops the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sim/line/device.h"

namespace sim {

enum class LineMode {
    Rfc2217,  // Telnet + Com Port Control (RFC 854/855/2217)
    Raw,      // plain TCP byte stream
};

// Whether a serial line has a client, shared by the servers that offer it.
class LineOccupancy {
public:
    // Takes the line; false when another client already has it.
    bool tryTake() {
        std::lock_guard lock(mutex_);
        if (taken_) return false;
        taken_ = true;
        return true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        taken_ = false;
    }

private:
    std::mutex mutex_;
    bool taken_ = false;
};

struct LineServerOptions {
    LineMode mode = LineMode::Rfc2217;
    uint16_t port = 0;  // 0: an ephemeral port, see LineServer::port()
    // Shared with other servers of the same line; null: this server's own.
    std::shared_ptr<LineOccupancy> occupancy = nullptr;
};

class LineServer {
public:
    // Binds and listens on 127.0.0.1, calls device->attach() once, and starts
    // serving. Throws std::runtime_error when the port cannot be bound.
    explicit LineServer(std::shared_ptr<Device> device, LineServerOptions options = {});
    ~LineServer();

    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

    // The TCP port the server listens on (the chosen one when 0 was asked).
    uint16_t port() const;
    LineMode mode() const;
    // The name to hand serial::openPort: "rfc2217://127.0.0.1:PORT" or
    // "socket://127.0.0.1:PORT".
    std::string url() const;

    // Makes the present connection vanish at once, as a pulled USB cable
    // does: the socket is reset (not closed gracefully), unsent device output
    // is lost, and Device::disconnected is called. The client's next read or
    // write fails. The server keeps listening for a new client. Does nothing
    // when no client is connected. Returns once the connection is gone.
    void dropClient();

    // Connections accepted so far (a test can wait for its client to arrive).
    size_t connectionsAccepted() const;
    // Whether a client is connected right now.
    bool clientConnected() const;
    // The message of the last exception a device callback threw, empty when
    // none did. A throwing device costs the client its connection (as a
    // crashed port server would), never the process.
    std::string deviceFailure() const;

    // Stops listening, closes any connection (Device::disconnected is called
    // if a client was connected) and joins the thread. Idempotent; never
    // waits on the client. Not to be called from inside a device callback.
    void stop();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
