// The "rfc2217://HOST:PORT" transport: a serial port on a Telnet Com Port
// Control server (RFC 2217), such as a port server on another machine or the
// simulated chip's line server.
//
// Opening negotiates BINARY and SGA both ways and COM-PORT-OPTION from the
// client, then sets 8N1, no flow control, the baud rate and DTR and RTS
// asserted (as opening a local port does). Baud changes, DTR/RTS and purges
// then travel to the far end as SET-BAUDRATE, SET-CONTROL and PURGE-DATA.
// The server's answers are taken as they come, interleaved with data, and
// never waited for, so line controls cost no round trip.
#pragma once

#include "serial/socket_port.h"
#include "serial/telnet_codec.h"
#include "serial/telnet_options.h"

namespace serial {

class Rfc2217Port final : public SocketPort {
public:
    // Connects and negotiates; SerialError "could not open port NAME: ..."
    // when the server cannot be reached or does not offer com port control.
    Rfc2217Port(std::string name, const std::string& host, uint16_t tcpPort, const PortOptions& options);

    // The baud rate the server last confirmed, if it confirmed any.
    std::optional<uint32_t> confirmedBaudrate() const;

private:
    void decodeLocked(std::span<const uint8_t> chunk) override;
    void encodeLocked(std::span<const uint8_t> data) override;
    void baudChangedLocked(uint32_t baud) override;
    void dtrChangedLocked(bool active) override;
    void rtsChangedLocked(bool active) override;
    void purgeLocked(bool input) override;

    void negotiateLocked(std::unique_lock<std::mutex>& lock);
    void sendComPortLocked(uint8_t command, std::span<const uint8_t> value);
    void handleEventLocked(const telnet::Event& event);

    telnet::Decoder decoder_;
    telnet::OptionNegotiator options_;
    std::vector<telnet::Event> events_;
    std::optional<uint32_t> confirmedBaud_;
};

}  // namespace serial
