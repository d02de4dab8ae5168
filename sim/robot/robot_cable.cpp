// The USB cable of a simulated robot (see robot_cable.h).
#include "sim/robot/robot_cable.h"

#include <stdexcept>

#include "sim/line/scenario_error.h"

namespace sim {

// Offers one device line on up to two loopback ports and mirrors that state in a ports file. The
// constructor serves, stores the port numbers it got, and lists the entry. From then on pull and
// plugIn tear down and rebuild both servers with those same numbers, and close ends the cycle for
// good. The mutex covers the servers and both flags, and warn_ is called while it is held, so a
// callback that calls back into the cable would deadlock.
RobotCable::RobotCable(std::shared_ptr<Device> line, CableOptions options, Warn warn)
    : line_(std::move(line)), options_(std::move(options)), warn_(std::move(warn)) {
    std::lock_guard lock(mutex_);
    serve();
    // Once served, the ports' numbers are known: a replug serves the same.
    options_.rfc2217Port = rfc2217_->port();
    if (raw_) options_.rawPort = raw_->port();
    plugged_ = true;
    if (!options_.portsFile.empty()) {
        try {
            list(true);
        } catch (...) {
            // The destructor does not run when a constructor throws, so the ports are taken down
            // here before the error goes on.
            unserve();
            throw;
        }
    }
}

RobotCable::~RobotCable() {
    try {
        close();
    } catch (...) {  // a destructor reports nothing; close() has warned already
    }
}

// Takes no lock: the port number is written only in the constructor.
std::string RobotCable::url() const {
    return "rfc2217://127.0.0.1:" + std::to_string(options_.rfc2217Port);
}

std::optional<std::string> RobotCable::rawUrl() const {
    if (!options_.rawPort) return std::nullopt;
    return "socket://127.0.0.1:" + std::to_string(*options_.rawPort);
}

bool RobotCable::pluggedIn() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

// Builds fresh servers on each plug-in. Both share one occupancy object, which is how a client on
// one port makes the other busy.
void RobotCable::serve() {
    const std::shared_ptr<Device> line = line_.lock();
    if (!line) throw ScenarioError("the simulated line is gone");
    auto occupancy = std::make_shared<LineOccupancy>();
    try {
        rfc2217_ = std::make_unique<LineServer>(
            line, LineServerOptions{.mode = LineMode::Rfc2217, .port = options_.rfc2217Port, .occupancy = occupancy});
        if (options_.rawPort)
            raw_ = std::make_unique<LineServer>(
                line, LineServerOptions{.mode = LineMode::Raw, .port = *options_.rawPort, .occupancy = occupancy});
    } catch (const std::runtime_error& error) {
        // If the raw port fails after the RFC 2217 port is up, both go, so a failed call leaves
        // neither serving.
        rfc2217_.reset();
        raw_.reset();
        throw ScenarioError(error.what());
    }
}

void RobotCable::unserve() {
    // The client's connection is reset as the port vanishes; then nothing listens.
    if (rfc2217_) rfc2217_->dropClient();
    if (raw_) raw_->dropClient();
    raw_.reset();
    rfc2217_.reset();
}

void RobotCable::list(bool listed) {
    if (options_.portsFile.empty()) return;
    if (listed) {
        serial::PortInfo port;
        port.device = url();
        port.description = options_.description;
        port.usbVendorId = options_.vendorId;
        port.usbProductId = options_.productId;
        publishPort(options_.portsFile, port);
    } else {
        // The URL is the key: it equals the device name published above because the port numbers
        // stay fixed.
        withdrawPort(options_.portsFile, url());
    }
}

void RobotCable::pull() {
    std::lock_guard lock(mutex_);
    if (closed_ || !plugged_) return;
    plugged_ = false;
    // Gone from the line before it leaves the listing: a host that no longer
    // finds it listed cannot reach it either.
    unserve();
    try {
        list(false);
    } catch (const std::exception& e) {
        warn_(std::string("the cable is pulled, but the port stays listed: ") + e.what());
    }
}

void RobotCable::plugIn() {
    std::lock_guard lock(mutex_);
    if (closed_ || plugged_) return;
    try {
        serve();
    } catch (const std::exception& e) {
        // plugged_ is still false here, so a later plugIn can try again.
        warn_(std::string("the cable cannot be plugged in again: ") + e.what());
        return;
    }
    // Set before listing: a failed listing leaves the cable plugged and serving, with only a
    // warning.
    plugged_ = true;
    try {
        list(true);
    } catch (const std::exception& e) {
        warn_(std::string("the cable is plugged in again, but the port is not listed: ") + e.what());
    }
}

void RobotCable::dropClient() {
    std::lock_guard lock(mutex_);
    if (rfc2217_) rfc2217_->dropClient();
    if (raw_) raw_->dropClient();
}

void RobotCable::close() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    // After a pull the entry has already been withdrawn, so only a plugged cable withdraws it
    // here.
    const bool wasListed = plugged_;
    plugged_ = false;
    if (rfc2217_) rfc2217_->stop();
    if (raw_) raw_->stop();
    raw_.reset();
    rfc2217_.reset();
    if (wasListed) {
        try {
            list(false);
        } catch (const std::exception& e) {
            warn_(std::string("the port stays listed: ") + e.what());
        }
    }
}

}  // namespace sim
