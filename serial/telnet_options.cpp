// Loop-free Telnet option negotiation for both ends of an RFC 2217 line.
#include "serial/telnet_options.h"

namespace serial::telnet {

// Tracks each option in two separate tables, one for this end and one for the peer's, and returns
// the bytes that a change calls for. A request moves an option from No to WantYes; receive then
// picks the table by verb, WILL and WONT for the peer's side, DO and DONT for this one. The state
// has already changed when the bytes are returned, so the caller has to send them.
Bytes OptionNegotiator::requestLocal(uint8_t option) {
    if (local_[option] != State::No) return {};
    local_[option] = State::WantYes;
    localRefused_[option] = false;
    return negotiation(WILL, option);
}

Bytes OptionNegotiator::requestRemote(uint8_t option) {
    if (remote_[option] != State::No) return {};
    remote_[option] = State::WantYes;
    remoteRefused_[option] = false;
    return negotiation(DO, option);
}

// The peer asks to turn an option on (or confirms our request).
Bytes OptionNegotiator::answerEnable(std::array<State, 256>& side, const std::array<bool, 256>& supported,
                                     uint8_t option, uint8_t accept, uint8_t refuse) {
    switch (side[option]) {
    case State::No:
        if (!supported[option]) return negotiation(refuse, option);
        side[option] = State::Yes;
        return negotiation(accept, option);
    // This is the peer's yes to our own request, so it gets no reply. The supported table is not
    // consulted, because asking already showed that this end wants the option.
    case State::WantYes:
        side[option] = State::Yes;
        return {};
    case State::WantNo:
        side[option] = State::No;
        return {};
    case State::Yes:
        return {};
    }
    return {};
}

// The peer turns an option off (or refuses our request).
Bytes OptionNegotiator::answerDisable(std::array<State, 256>& side, std::array<bool, 256>& refused, uint8_t option,
                                      uint8_t confirm) {
    switch (side[option]) {
    case State::Yes:
        side[option] = State::No;
        return negotiation(confirm, option);
    case State::WantYes:
        // The refusal is remembered until the next request for the option clears it. Going back to
        // No is what lets that request be sent at all.
        refused[option] = true;
        side[option] = State::No;
        return {};
    case State::WantNo:
    case State::No:
        side[option] = State::No;
        return {};
    }
    return {};
}

Bytes OptionNegotiator::receive(uint8_t verb, uint8_t option) {
    switch (verb) {
    case WILL: return answerEnable(remote_, supportedRemote_, option, DO, DONT);
    case WONT: return answerDisable(remote_, remoteRefused_, option, DONT);
    case DO: return answerEnable(local_, supportedLocal_, option, WILL, WONT);
    case DONT: return answerDisable(local_, localRefused_, option, WONT);
    default: return {};
    }
}

}  // namespace serial::telnet
