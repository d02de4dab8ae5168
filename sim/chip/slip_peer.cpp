// The chip side's SLIP decoder and encoder (see slip_peer.h).
#include "sim/chip/slip_peer.h"

namespace sim {

namespace {
constexpr uint8_t kEnd = 0xC0;
constexpr uint8_t kEsc = 0xDB;
constexpr uint8_t kEscEnd = 0xDC;
constexpr uint8_t kEscEsc = 0xDD;
}  // namespace

// Drops a half-received frame without counting it; the drop counter keeps its value across resets.
void SlipDecoder::reset() {
    state_ = State::Outside;
    frame_.clear();
}

// State and partial frame survive between calls, so a frame may be split at any byte, even between
// 0xDB and its second byte. The handler runs inside this call, before the next byte is looked at.
void SlipDecoder::feed(std::span<const uint8_t> bytes, const FrameHandler& onFrame) {
    for (uint8_t b : bytes) {
        switch (state_) {
        case State::Outside:
            if (b == kEnd) {
                frame_.clear();
                state_ = State::Inside;
            }
            break;
        case State::Discarding:
            // A broken frame is skipped up to its closing 0xC0; that byte
            // then opens the next frame, as it would outside a frame.
            if (b == kEnd) {
                frame_.clear();
                state_ = State::Inside;
            }
            break;
        case State::Inside:
            if (b == kEnd) {
                if (frame_.empty()) break;  // 0xC0 0xC0: an empty frame, stay open
                // The buffer is emptied and the state set before the handler runs, so the decoder
                // is already between frames even if the handler throws.
                std::vector<uint8_t> done;
                done.swap(frame_);
                state_ = State::Outside;
                onFrame(std::move(done));
            } else if (b == kEsc) {
                state_ = State::Escape;
            } else if (frame_.size() >= maxFrame_) {
                // The limit counts decoded bytes: a frame of exactly maxFrame_ bytes passes, and
                // one more byte drops it.
                ++dropped_;
                state_ = State::Discarding;
            } else {
                frame_.push_back(b);
            }
            break;
        case State::Escape:
            if ((b != kEscEnd && b != kEscEsc) || frame_.size() >= maxFrame_) {
                ++dropped_;
                // After 0xDB 0xC0 the 0xC0 already ends the broken frame, so the next one opens
                // here instead of being skipped.
                state_ = b == kEnd ? State::Inside : State::Discarding;
                frame_.clear();
                break;
            }
            frame_.push_back(b == kEscEnd ? kEnd : kEsc);
            state_ = State::Inside;
            break;
        }
    }
}

// Payload C0 DB 01 becomes C0 DB DC DB DD 01 C0.
std::vector<uint8_t> slipEncode(std::span<const uint8_t> payload) {
    std::vector<uint8_t> out;
    // Leaves room for about one escape in 16 bytes; a payload with more just makes the vector
    // grow.
    out.reserve(payload.size() + payload.size() / 16 + 2);
    out.push_back(kEnd);
    for (uint8_t b : payload) {
        if (b == kEnd) {
            out.push_back(kEsc);
            out.push_back(kEscEnd);
        } else if (b == kEsc) {
            out.push_back(kEsc);
            out.push_back(kEscEsc);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(kEnd);
    return out;
}

}  // namespace sim
