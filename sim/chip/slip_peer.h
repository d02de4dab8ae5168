// SLIP framing as the chip's ROM does it.
//
// The decoder is the ROM's receive state machine: bytes outside a frame are
// ignored (line noise, text at another rate), 0xC0 opens and closes a frame,
// 0xDB 0xDC and 0xDB 0xDD are the two escapes. A frame with a broken escape
// or one longer than the ROM's buffer is thrown away whole. Empty frames
// (two adjacent 0xC0) carry nothing and are not reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace sim {

class SlipDecoder {
public:
    using FrameHandler = std::function<void(std::vector<uint8_t>&& frame)>;

    explicit SlipDecoder(size_t maxFrame) : maxFrame_(maxFrame) {}

    // Feeds bytes; calls onFrame for every complete, well-formed frame.
    void feed(std::span<const uint8_t> bytes, const FrameHandler& onFrame);
    // Back to the state outside a frame.
    void reset();

    // Frames dropped for a broken escape or their size (for tests and notes).
    size_t framesDropped() const { return dropped_; }

private:
    enum class State { Outside, Inside, Escape, Discarding };

    size_t maxFrame_;
    State state_ = State::Outside;
    std::vector<uint8_t> frame_;
    size_t dropped_ = 0;
};

// Frames a payload: 0xC0, the escaped payload, 0xC0.
std::vector<uint8_t> slipEncode(std::span<const uint8_t> payload);

}  // namespace sim
