// The Telnet byte stream with the Com Port Control option (RFC 854, 855, 2217).
//
// Both ends of an "rfc2217://" line use this: the client port in
// serial/rfc2217_port.cpp and the simulated line server in sim/. It knows the
// wire form only: escaping data (0xFF doubled), building negotiation and
// sub-negotiation sequences, and splitting a received stream into data bytes
// and Telnet events. Which options an end agrees to lives in
// serial/telnet_options.h.
//
// Written by hand: no packaged library offers an RFC 2217 codec, and the part
// needed here is a small, fully specified state machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace serial::telnet {

using Bytes = std::vector<uint8_t>;

// Telnet commands (RFC 854).
inline constexpr uint8_t IAC = 255;
inline constexpr uint8_t DONT = 254;
inline constexpr uint8_t DO = 253;
inline constexpr uint8_t WONT = 252;
inline constexpr uint8_t WILL = 251;
inline constexpr uint8_t SB = 250;
inline constexpr uint8_t SE = 240;

// Options.
inline constexpr uint8_t OPTION_BINARY = 0;          // RFC 856
inline constexpr uint8_t OPTION_SGA = 3;             // suppress go-ahead, RFC 858
inline constexpr uint8_t OPTION_COM_PORT = 44;       // RFC 2217

// Com Port Control commands as the client sends them; the server answers a
// command with the same code plus SERVER_OFFSET.
namespace com {
inline constexpr uint8_t SET_BAUDRATE = 1;
inline constexpr uint8_t SET_DATASIZE = 2;
inline constexpr uint8_t SET_PARITY = 3;
inline constexpr uint8_t SET_STOPSIZE = 4;
inline constexpr uint8_t SET_CONTROL = 5;
inline constexpr uint8_t NOTIFY_LINESTATE = 6;
inline constexpr uint8_t NOTIFY_MODEMSTATE = 7;
inline constexpr uint8_t FLOWCONTROL_SUSPEND = 8;
inline constexpr uint8_t FLOWCONTROL_RESUME = 9;
inline constexpr uint8_t SET_LINESTATE_MASK = 10;
inline constexpr uint8_t SET_MODEMSTATE_MASK = 11;
inline constexpr uint8_t PURGE_DATA = 12;
inline constexpr uint8_t SERVER_OFFSET = 100;

inline constexpr uint8_t DATASIZE_8 = 8;
inline constexpr uint8_t PARITY_NONE = 1;
inline constexpr uint8_t STOPSIZE_1 = 1;

// SET-CONTROL values.
inline constexpr uint8_t CONTROL_FLOW_REQUEST = 0;
inline constexpr uint8_t CONTROL_FLOW_NONE = 1;
inline constexpr uint8_t CONTROL_DTR_REQUEST = 7;
inline constexpr uint8_t CONTROL_DTR_ON = 8;
inline constexpr uint8_t CONTROL_DTR_OFF = 9;
inline constexpr uint8_t CONTROL_RTS_REQUEST = 10;
inline constexpr uint8_t CONTROL_RTS_ON = 11;
inline constexpr uint8_t CONTROL_RTS_OFF = 12;

// PURGE-DATA values: the access server's receive buffer (data on its way
// from the device to the client), its transmit buffer (on its way to the
// device), or both.
inline constexpr uint8_t PURGE_RECEIVE = 1;
inline constexpr uint8_t PURGE_TRANSMIT = 2;
inline constexpr uint8_t PURGE_BOTH = 3;
}  // namespace com

// Appends data to out with every 0xFF doubled.
void appendEscaped(Bytes& out, std::span<const uint8_t> data);
// IAC verb option (verb is WILL, WONT, DO or DONT).
Bytes negotiation(uint8_t verb, uint8_t option);
// IAC SB option payload... IAC SE, the payload escaped.
Bytes subnegotiation(uint8_t option, std::span<const uint8_t> payload);
// A Com Port Control sub-negotiation: IAC SB 44 command value... IAC SE.
Bytes comPortCommand(uint8_t command, std::span<const uint8_t> value);
// The four-byte, most significant first, value of SET-BAUDRATE.
Bytes baudValue(uint32_t baud);
// Reads a SET-BAUDRATE value back; 0 when it is not four bytes long.
uint32_t parseBaudValue(std::span<const uint8_t> value);

// Something other than data that arrived in the stream.
struct Event {
    enum class Kind { Negotiation, Subnegotiation, Command };
    Kind kind;
    uint8_t code;    // Negotiation: the verb; Command: the command byte
    uint8_t option;  // Negotiation and Subnegotiation: the option
    Bytes payload;   // Subnegotiation: the bytes after the option, unescaped
    size_t dataBefore = 0;  // size of the data output when the event completed
};

// Splits a received Telnet stream into data and events. Sequences may be cut
// anywhere between two feeds; the decoder keeps the state across them.
class Decoder {
public:
    // Appends the data bytes of chunk to data and the events to events;
    // each event's dataBefore tells which data bytes came before it.
    void feed(std::span<const uint8_t> chunk, Bytes& data, std::vector<Event>& events);

private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    // An endless sub-negotiation is cut off here; its bytes are dropped.
    static constexpr size_t kMaxSubnegotiation = 4096;

    State state_ = State::Data;
    uint8_t verb_ = 0;
    Bytes sub_;
    bool subOverflow_ = false;
};

}  // namespace serial::telnet
