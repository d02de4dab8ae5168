// Telnet option negotiation (RFC 855, with the loop-free states of RFC 1143).
//
// Each end of a Telnet connection keeps, per option and per side, whether
// the option is off, on, or asked for and not yet answered. Answers are only
// sent for changes, so two ends can never talk each other into a loop.
// Both ends of an "rfc2217://" line use this: the client port agrees to
// BINARY, SGA and COM-PORT-OPTION; the line server accepts the same.
#pragma once

#include <array>
#include <cstdint>

#include "serial/telnet_codec.h"

namespace serial::telnet {

class OptionNegotiator {
public:
    // Options this end is willing to enable on its own side (answers DO with
    // WILL) and on the peer's side (answers WILL with DO). All others are
    // refused.
    void supportLocal(uint8_t option) { supportedLocal_[option] = true; }
    void supportRemote(uint8_t option) { supportedRemote_[option] = true; }

    // Asks to enable an option on this side (WILL) or on the peer's (DO);
    // returns what to send (empty when it is on or asked for already).
    Bytes requestLocal(uint8_t option);
    Bytes requestRemote(uint8_t option);

    // Handles a received WILL, WONT, DO or DONT; returns the answer to send,
    // possibly empty.
    Bytes receive(uint8_t verb, uint8_t option);

    bool localEnabled(uint8_t option) const { return local_[option] == State::Yes; }
    bool remoteEnabled(uint8_t option) const { return remote_[option] == State::Yes; }
    // The peer answered our own request for this option with DONT.
    bool localRefused(uint8_t option) const { return localRefused_[option]; }

private:
    enum class State : uint8_t { No, Yes, WantYes, WantNo };

    static Bytes answerEnable(std::array<State, 256>& side, const std::array<bool, 256>& supported, uint8_t option,
                              uint8_t accept, uint8_t refuse);
    static Bytes answerDisable(std::array<State, 256>& side, std::array<bool, 256>& refused, uint8_t option,
                               uint8_t confirm);

    std::array<State, 256> local_{};
    std::array<State, 256> remote_{};
    std::array<bool, 256> supportedLocal_{};
    std::array<bool, 256> supportedRemote_{};
    std::array<bool, 256> localRefused_{};
    std::array<bool, 256> remoteRefused_{};
};

}  // namespace serial::telnet
