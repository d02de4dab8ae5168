// SLIP encoding and the frame reader.
//
// Both directions work on runs of ordinary bytes at a time rather than byte
// by byte, so framing costs far less than the serial line it feeds.
#include "loader/slip.h"

#include <algorithm>
#include <cstring>

#include "loader/errors.h"
#include "loader/hex.h"

namespace loader {

namespace {

bool isSpecial(uint8_t byte) { return byte == SLIP_END || byte == SLIP_ESC; }

std::string byteHex(uint8_t byte) { return fmt::format("{:02X}", byte); }

// Bytes decoded per step around an escape.
constexpr std::ptrdiff_t kEscapeWindow = 16;

// The error for the first byte after 0xDB that is neither 0xDC nor 0xDD.
std::string badEscapeMessage(const uint8_t* p, const uint8_t* end, bool escape) {
    for (; p < end; ++p) {
        if (escape && *p != SLIP_ESC_END && *p != SLIP_ESC_ESC) break;
        escape = !escape && *p == SLIP_ESC;
    }
    return "Invalid SLIP escape (0xdb, 0x" + byteHex(*p) + ")";
}

}  // namespace

Bytes slipEncode(std::span<const uint8_t> payload) {
    size_t specials = static_cast<size_t>(std::count_if(payload.begin(), payload.end(), isSpecial));
    size_t frameSize = payload.size() + specials + 2;
    // One byte of slack: every payload byte stores two bytes and advances by
    // one or two, so the loop has no branch to mispredict on data that is
    // dense with 0xC0 and 0xDB. Written through a plain pointer: stores
    // through the vector would make the compiler reload it after each one.
    Bytes frame(frameSize + 1);
    uint8_t* out = frame.data();
    *out++ = SLIP_END;
    for (uint8_t byte : payload) {
        uint8_t special = static_cast<uint8_t>((byte == SLIP_END) | (byte == SLIP_ESC));
        out[0] = special ? SLIP_ESC : byte;
        out[1] = byte == SLIP_END ? SLIP_ESC_END : SLIP_ESC_ESC;
        out += 1 + special;
    }
    *out = SLIP_END;
    frame.resize(frameSize);
    return frame;
}

void SlipReader::reset() {
    partial_.reset();
    inEscape_ = false;
    chunk_.clear();
    pos_ = 0;
}

void SlipReader::failOnChunk(const std::string& message) {
    trace("Read invalid data: {}", HexFormatter(chunk_));
    // Drop whatever else is queued: it belongs to the broken exchange.
    size_t waiting = std::min(port_.inWaiting(), MAX_READ_CHUNK);
    Bytes remaining = waiting > 0 ? port_.readFor(waiting, 0) : Bytes{};
    trace("Remaining data in serial buffer: {}", HexFormatter(remaining));
    reset();
    throw FatalError(message);
}

void SlipReader::timedOut() {
    const char* where = partial_ ? "content" : "header";
    trace("Timed out waiting for packet {}", where);
    reset();
    throw FatalError(std::string("Timed out waiting for packet ") + where);
}

bool SlipReader::refill(const std::optional<double>& deadline, bool& lastLook) {
    cancel_.check();
    const bool late = deadline && clock_.now() >= *deadline;
    if (late && lastLook) return false;
    size_t waiting = std::min(port_.inWaiting(), MAX_READ_CHUNK);
    Bytes chunk;
    if (waiting > 0 || late) {
        // Past the deadline only what is already there is taken, once.
        lastLook = late;
        if (waiting > 0) chunk = port_.readFor(waiting, 0);
        if (chunk.empty()) return !late;
    } else {
        double step = deadline ? std::min(READ_STEP, *deadline - clock_.now()) : READ_STEP;
        chunk = port_.readFor(1, std::max(step, 0.0));
        if (chunk.empty()) return true;  // this step passed; the caller checks again
    }
    trace("Read {} bytes: {}", chunk.size(), HexFormatter(chunk));
    chunk_ = std::move(chunk);
    pos_ = 0;
    return true;
}

Bytes SlipReader::read(std::optional<double> deadline) {
    bool lastLook = false;
    for (;;) {
        if (pos_ >= chunk_.size()) {
            if (!refill(deadline, lastLook)) timedOut();
            if (pos_ >= chunk_.size()) continue;
        }

        const uint8_t* data = chunk_.data();
        const uint8_t* end = data + chunk_.size();
        const uint8_t* p = data + pos_;
        while (p < end) {
            if (!partial_) {
                if (*p != SLIP_END) failOnChunk("Invalid head of packet (0x" + byteHex(*p) + ")");
                partial_.emplace();
                ++p;
                continue;
            }
            // An escaped payload never holds 0xC0, so the frame (or this
            // chunk's share of it) ends at the next 0xC0. Decode up to there
            // into room made in advance, with the state in locals.
            const auto* found = static_cast<const uint8_t*>(std::memchr(p, SLIP_END, static_cast<size_t>(end - p)));
            const uint8_t* stop = found != nullptr ? found : end;
            Bytes& packet = *partial_;
            size_t oldSize = packet.size();
            packet.resize(oldSize + static_cast<size_t>(stop - p));
            uint8_t* out = packet.data() + oldSize;
            bool escape = inEscape_;
            while (p < stop) {
                // Ordinary runs are copied whole.
                if (!escape) {
                    const auto* esc =
                        static_cast<const uint8_t*>(std::memchr(p, SLIP_ESC, static_cast<size_t>(stop - p)));
                    const uint8_t* runEnd = esc != nullptr ? esc : stop;
                    if (runEnd != p) {
                        std::memcpy(out, p, static_cast<size_t>(runEnd - p));
                        out += runEnd - p;
                    }
                    p = runEnd;
                    if (p == stop) break;
                }
                // Around escapes, a window is decoded without branches on the
                // data, so data dense with escapes costs no mispredictions.
                const uint8_t* windowStart = p;
                const bool escapeAtStart = escape;
                const uint8_t* windowEnd = p + std::min(kEscapeWindow, stop - p);
                bool bad = false;
                for (; p < windowEnd; ++p) {
                    uint8_t byte = *p;
                    bool startsEscape = (byte == SLIP_ESC) & !escape;
                    bad |= escape & (byte != SLIP_ESC_END) & (byte != SLIP_ESC_ESC);
                    *out = escape ? (byte == SLIP_ESC_END ? SLIP_END : SLIP_ESC) : byte;
                    out += !startsEscape;
                    escape = startsEscape;
                }
                if (bad) failOnChunk(badEscapeMessage(windowStart, windowEnd, escapeAtStart));
            }
            inEscape_ = escape;
            packet.resize(static_cast<size_t>(out - packet.data()));
            // A chunk adds at most MAX_READ_CHUNK bytes, so this bounds the frame.
            if (packet.size() > MAX_PACKET_LENGTH) {
                failOnChunk(fmt::format("Received a packet longer than {} bytes", MAX_PACKET_LENGTH));
            }
            if (p == end) break;
            if (inEscape_) failOnChunk("Invalid SLIP escape (0xdb, 0x" + byteHex(*p) + ")");
            // End of frame: hand it out, keep the rest of the chunk for later.
            ++p;
            pos_ = static_cast<size_t>(p - data);
            Bytes result = std::move(packet);
            partial_.reset();
            trace("Received full packet: {}", HexFormatter(result));
            return result;
        }
        pos_ = chunk_.size();
    }
}

}  // namespace loader
