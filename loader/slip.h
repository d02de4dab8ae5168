// SLIP framing of the bootloader link.
//
// Every packet travels as one frame: 0xC0, the payload with 0xDB escaped as
// DB DD and 0xC0 as DB DC, and 0xC0. SlipReader is the stateful receiving
// side: it keeps a partly received frame and the rest of a chunk that held
// more than one frame between calls, and resets itself after every error so
// the next request starts outside a frame.
//
// The reader is bounded in time and memory whatever the far end sends: the
// wait for a packet ends at its deadline even while bytes keep arriving, a
// frame longer than any packet of the protocol is refused, and no wait on
// the port lasts longer than READ_STEP before the cancel token is checked.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "serial/port.h"
#include "support/cancel.h"
#include "support/clock.h"

namespace loader {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t SLIP_END = 0xC0;
inline constexpr uint8_t SLIP_ESC = 0xDB;
inline constexpr uint8_t SLIP_ESC_END = 0xDC;
inline constexpr uint8_t SLIP_ESC_ESC = 0xDD;

// The whole frame for a payload, delimiters included.
Bytes slipEncode(std::span<const uint8_t> payload);

// Where trace lines go: the loader object that owns the reader.
class TraceTarget {
public:
    virtual ~TraceTarget() = default;
    virtual bool tracing() const = 0;
    virtual void traceLine(const std::string& message) = 0;
};

// The longest frame payload accepted: a response header and the largest
// data field its 16-bit length can announce.
inline constexpr size_t MAX_PACKET_LENGTH = 8 + 0xFFFF;
// The longest single wait on the port, in seconds, between two checks of the
// cancel token and the deadline.
inline constexpr double READ_STEP = 0.1;
// The most bytes taken from the port in one read.
inline constexpr size_t MAX_READ_CHUNK = size_t{64} * 1024;

class SlipReader {
public:
    // `clock` measures the deadlines of read(); `cancel` ends a wait early.
    SlipReader(serial::Port& port, TraceTarget& trace, support::Clock& clock, support::CancelToken cancel = {})
        : port_(port), trace_(trace), clock_(clock), cancel_(std::move(cancel)) {}

    // The payload of the next complete frame, received before `deadline`
    // (a time on the clock; absent: no limit). FatalError on time-out
    // ("Timed out waiting for packet header|content"), on bad framing and on
    // a frame longer than MAX_PACKET_LENGTH; support::Cancelled when the run
    // is cancelled meanwhile. Bytes that had already arrived when the
    // deadline passed are still looked at once.
    Bytes read(std::optional<double> deadline);

    bool insideFrame() const { return partial_.has_value(); }

private:
    template <class... Args>
    void trace(fmt::format_string<Args...> format, Args&&... args) {
        if (trace_.tracing()) trace_.traceLine(fmt::format(format, std::forward<Args>(args)...));
    }
    [[noreturn]] void failOnChunk(const std::string& message);
    [[noreturn]] void timedOut();
    // The next chunk from the port; false when none came before the deadline.
    bool refill(const std::optional<double>& deadline, bool& lastLook);
    void reset();

    serial::Port& port_;
    TraceTarget& trace_;
    support::Clock& clock_;
    support::CancelToken cancel_;
    Bytes chunk_;                    // the last chunk read from the port
    size_t pos_ = 0;                 // first byte of chunk_ not yet decoded
    std::optional<Bytes> partial_;   // absent outside a frame
    bool inEscape_ = false;
};

}  // namespace loader
