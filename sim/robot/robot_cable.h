// The USB cable between a host and a simulated robot: the loopback ports
// that offer the chip's serial line, and its entry in the ports file
// (robot_ports_file.h).
//
// Plugged in, the line is served on its RFC 2217 port (and raw socket port,
// if asked) and listed in the ports file. Pulling the cable makes the port
// vanish as a USB serial port does: the client's connection is reset, the
// ports stop listening (a new connection is refused) and then the entry
// leaves the ports file. Plugging it in again serves the same port numbers and
// lists the entry again. The RFC 2217 and raw ports are one line: while one
// has a client, the other turns clients away as busy.
//
// Thread-safe: the chip pulls and plugs the cable from its worker while the
// program's main thread may close it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sim/line/device.h"
#include "sim/line/line_server.h"
#include "sim/robot/robot_ports_file.h"

namespace sim {

struct CableOptions {
    uint16_t rfc2217Port = 0;           // 0: any free port
    std::optional<uint16_t> rawPort{};  // also a raw socket port (0: any free port)
    std::string portsFile{};            // empty: no ports file
    std::string description = std::string(kRobotPortDescription);
    uint16_t vendorId = kRobotPortVendorId;
    uint16_t productId = kRobotPortProductId;
};

class RobotCable {
public:
    // Problems while pulling or plugging (a ports file that cannot be
    // written, a port number taken meanwhile) are reported here; the cable
    // goes on as well as it can.
    using Warn = std::function<void(const std::string&)>;

    // Plugged in. Throws ScenarioError when a port cannot be served, or the
    // ports file error when the entry cannot be written. The caller keeps
    // `line` alive; once it is gone the cable cannot be plugged in again.
    RobotCable(std::shared_ptr<Device> line, CableOptions options, Warn warn);
    ~RobotCable();
    RobotCable(const RobotCable&) = delete;
    RobotCable& operator=(const RobotCable&) = delete;

    std::string url() const;                     // "rfc2217://127.0.0.1:PORT"
    std::optional<std::string> rawUrl() const;   // "socket://127.0.0.1:PORT"
    bool pluggedIn() const;

    void pull();
    void plugIn();
    // Drops the present client but keeps serving (a port that vanishes for a
    // moment, as an injected fault does).
    void dropClient();
    // For good (the program ends): stops serving and withdraws the entry.
    // Idempotent; pull and plugIn do nothing afterwards.
    void close();

private:
    void serve();     // mutex_ held
    void unserve();   // mutex_ held
    void list(bool listed);

    // Weak: a cable must not keep the chip alive (its last owner would then
    // be whichever thread drops the cable, possibly the chip's own worker).
    const std::weak_ptr<Device> line_;
    CableOptions options_;
    const Warn warn_;

    mutable std::mutex mutex_;
    std::unique_ptr<LineServer> rfc2217_;
    std::unique_ptr<LineServer> raw_;
    bool plugged_ = false;
    bool closed_ = false;
};

}  // namespace sim
