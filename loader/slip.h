// SLIP framing of the bootloader link.
//
// Every packet travels as one frame: 0xC0, the payload with 0xDB escaped as
// DB DD and 0xC0 as DB DC, and 0xC0. SlipReader is the stateful receiving
// side: it keeps a partly received frame and the rest of a chunk that held
// more than one frame between calls, and resets itself after every error so
// the next request starts outside a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "serial/port.h"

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

class SlipReader {
public:
    SlipReader(serial::Port& port, TraceTarget& trace) : port_(port), trace_(trace) {}

    // The payload of the next complete frame. FatalError on a read time-out
    // ("Timed out waiting for packet header|content") or on bad framing.
    Bytes read();

    bool insideFrame() const { return partial_.has_value(); }

private:
    template <class... Args>
    void trace(fmt::format_string<Args...> format, Args&&... args) {
        if (trace_.tracing()) trace_.traceLine(fmt::format(format, std::forward<Args>(args)...));
    }
    [[noreturn]] void failOnChunk(const std::string& message);
    void reset();

    serial::Port& port_;
    TraceTarget& trace_;
    Bytes chunk_;                    // the last chunk read from the port
    size_t pos_ = 0;                 // first byte of chunk_ not yet decoded
    std::optional<Bytes> partial_;   // absent outside a frame
    bool inEscape_ = false;
};

}  // namespace loader
