// Wire form of the Telnet stream used by RFC 2217 lines: escaping, building
// option sequences and decoding a received stream into data and events.
#include "serial/telnet_codec.h"

namespace serial::telnet {

// Data 01 FF 02 goes out as 01 FF FF 02. The reserve covers the unescaped size only; doubled bytes
// may make the vector grow again.
void appendEscaped(Bytes& out, std::span<const uint8_t> data) {
    out.reserve(out.size() + data.size());
    for (uint8_t b : data) {
        out.push_back(b);
        if (b == IAC) out.push_back(IAC);
    }
}

Bytes negotiation(uint8_t verb, uint8_t option) { return {IAC, verb, option}; }

Bytes subnegotiation(uint8_t option, std::span<const uint8_t> payload) {
    Bytes out{IAC, SB};
    // The option byte is escaped too, so an option of 255 cannot be taken for the start of a
    // command.
    const uint8_t opt[] = {option};
    appendEscaped(out, opt);
    appendEscaped(out, payload);
    out.push_back(IAC);
    out.push_back(SE);
    return out;
}

Bytes comPortCommand(uint8_t command, std::span<const uint8_t> value) {
    Bytes payload{command};
    payload.insert(payload.end(), value.begin(), value.end());
    return subnegotiation(OPTION_COM_PORT, payload);
}

// 115200 is 0x0001C200 and becomes 00 01 C2 00. Escaping is left to subnegotiation(), so a rate
// with an FF byte stays four bytes here.
Bytes baudValue(uint32_t baud) {
    return {static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16), static_cast<uint8_t>(baud >> 8),
            static_cast<uint8_t>(baud)};
}

uint32_t parseBaudValue(std::span<const uint8_t> value) {
    if (value.size() != 4) return 0;
    return (uint32_t{value[0]} << 24) | (uint32_t{value[1]} << 16) | (uint32_t{value[2]} << 8) | uint32_t{value[3]};
}

void Decoder::feed(std::span<const uint8_t> chunk, Bytes& data, std::vector<Event>& events) {
    for (uint8_t b : chunk) {
        switch (state_) {
        case State::Data:
            if (b == IAC)
                state_ = State::Iac;
            else
                data.push_back(b);
            break;
        case State::SubIac:
            if (b == IAC) {
                // A doubled IAC is one payload byte and counts once towards the limit.
                if (sub_.size() < kMaxSubnegotiation) sub_.push_back(IAC); else subOverflow_ = true;
                state_ = State::Sub;
                break;
            }
            if (b == SE) {
                // sub_[0] is the option and the rest the payload. A sequence without even an
                // option, or one past the limit, yields no event at all rather than a shortened
                // one.
                if (!sub_.empty() && !subOverflow_)
                    events.push_back({Event::Kind::Subnegotiation, 0, sub_[0], Bytes(sub_.begin() + 1, sub_.end()), data.size()});
                state_ = State::Data;
                break;
            }
            // IAC followed by anything but IAC or SE ends a broken
            // sub-negotiation; the byte is an ordinary command then.
            [[fallthrough]];
        case State::Iac:
            // Data is the default successor; only the verbs and SB choose another. After a
            // fallthrough from SubIac this abandons the collected bytes, so IAC SB 44 1 IAC WILL 0
            // yields just the WILL negotiation.
            state_ = State::Data;
            if (b == IAC) {
                data.push_back(IAC);
            } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                verb_ = b;
                state_ = State::Option;
            } else if (b == SB) {
                sub_.clear();
                subOverflow_ = false;
                state_ = State::Sub;
            } else if (b != SE) {
                // A stray SE, with no sub-negotiation open, is dropped silently.
                events.push_back({Event::Kind::Command, b, 0, {}, data.size()});
            }
            break;
        case State::Option:
            events.push_back({Event::Kind::Negotiation, verb_, b, {}, data.size()});
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == IAC)
                state_ = State::SubIac;
            else if (sub_.size() < kMaxSubnegotiation)
                sub_.push_back(b);
            else
                subOverflow_ = true;
            break;
        }
    }
}

}  // namespace serial::telnet
