// What sits at the far end of a simulated serial line.
//
// A line server (RFC 2217 or raw socket) owns one Device and feeds it what
// the host does: bytes written, modem-line changes, baud changes and buffer
// purges. The device answers by handing bytes to the line's sender. Calls
// into a device come from the server's one thread; the device may also send
// from its own threads (late answers, boot text).
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace sim {

class Device {
public:
    using Sender = std::function<void(std::span<const uint8_t>)>;

    virtual ~Device() = default;

    // Called once before anything else: where the device's output goes.
    virtual void attach(Sender send) = 0;
    // Bytes the host wrote.
    virtual void receive(std::span<const uint8_t> bytes) = 0;
    // The host's DTR and RTS lines (true = asserted) after a change of either.
    virtual void modemLines(bool dtr, bool rts) = 0;
    // The host's baud rate after a change.
    virtual void baudChanged(uint32_t baud) = 0;
    // The host discarded its buffers; nothing for most devices.
    virtual void purge() {}
    // The host closed the line.
    virtual void disconnected() {}
};

}  // namespace sim
