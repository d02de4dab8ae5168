// One simulated chip behind more than one line server.
//
// romsim offers the same chip on an RFC 2217 port and on a raw socket port.
// Each LineServer attaches its own sender to the device it serves; SharedLine
// stands between them and the chip, forwarding every host event to the chip
// and the chip's output to every server (a server without a client drops it).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "sim/line/device.h"

namespace sim {

class SharedLine : public Device {
public:
    explicit SharedLine(std::shared_ptr<Device> device) : device_(std::move(device)) {
        device_->attach([this](std::span<const uint8_t> bytes) {
            std::lock_guard lock(mutex_);
            for (auto& send : senders_) send(bytes);
        });
    }

    void attach(Sender send) override {
        std::lock_guard lock(mutex_);
        senders_.push_back(std::move(send));
    }
    void receive(std::span<const uint8_t> bytes) override { device_->receive(bytes); }
    void modemLines(bool dtr, bool rts) override { device_->modemLines(dtr, rts); }
    void baudChanged(uint32_t baud) override { device_->baudChanged(baud); }
    void purge() override { device_->purge(); }
    void disconnected() override { device_->disconnected(); }

private:
    std::shared_ptr<Device> device_;
    std::mutex mutex_;
    std::vector<Sender> senders_;
};

}  // namespace sim
