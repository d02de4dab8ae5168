// RFC 2217 client: Telnet negotiation at open, Com Port Control commands for
// line settings, and IAC escaping of the data in both directions.
#include "serial/rfc2217_port.h"

namespace serial {
namespace {

using namespace telnet;

// How long the server may take to agree to com port control.
constexpr double kNegotiationTimeoutSeconds = 5.0;

}  // namespace

// The base constructor has already connected when this body runs. Negotiation belongs here and not
// in the base, because only now do virtual calls such as decodeLocked reach the overrides of this
// class.
Rfc2217Port::Rfc2217Port(std::string name, const std::string& host, uint16_t tcpPort, const PortOptions& options)
    : SocketPort(std::move(name), host, tcpPort, options) {
    // The supported options are registered before the first pump, because handleEventLocked
    // answers the server's requests from options_ as soon as they arrive.
    options_.supportLocal(OPTION_BINARY);
    options_.supportLocal(OPTION_SGA);
    options_.supportLocal(OPTION_COM_PORT);
    options_.supportRemote(OPTION_BINARY);
    options_.supportRemote(OPTION_SGA);
    std::unique_lock lock(mutex_);
    try {
        negotiateLocked(lock);
    } catch (...) {
        // close() takes mutex_ itself, and a std::mutex cannot be locked twice by one thread, so
        // the lock has to be released first.
        lock.unlock();
        close();
        throw;
    }
}

// Expects mutex_ to be held through lock, which waitLocked releases while it waits. The requests
// are only queued here; the first pumpLocked sends them together.
void Rfc2217Port::negotiateLocked(std::unique_lock<std::mutex>& lock) {
    for (Bytes request : {options_.requestLocal(OPTION_BINARY), options_.requestRemote(OPTION_BINARY),
                          options_.requestLocal(OPTION_SGA), options_.requestRemote(OPTION_SGA),
                          options_.requestLocal(OPTION_COM_PORT)})
        outgoing_.insert(outgoing_.end(), request.begin(), request.end());

    auto deadline = deadlineAfter(kNegotiationTimeoutSeconds);
    for (;;) {
        pumpLocked();
        // Agreement is tested before failure, so a server that agrees and closes in the same pump
        // gets past the loop. The check after the last pumpLocked then reports the broken
        // connection.
        if (options_.localEnabled(OPTION_COM_PORT)) break;
        if (!brokenReason_.empty()) {  // a port server closes at once when another client has the port
            if (peerClosed_) throw PortBusy("could not open port " + name_ + ": the port is busy (another client has it open)");
            throw SerialError(brokenReason_);
        }
        if (options_.localRefused(OPTION_COM_PORT))
            throw SerialError("could not open port " + name_ + ": the server refused RFC 2217 com port control");
        if (Clock::now() >= *deadline)
            throw SerialError("could not open port " + name_ +
                              ": the server did not agree to RFC 2217 com port control in time");
        waitLocked(lock, deadline);
    }

    // 8N1, no flow control, the rate asked for, DTR and RTS asserted.
    baudChangedLocked(baud_);
    // Each setting is a command of its own. Flow control, DTR and RTS all travel as SET_CONTROL
    // with different values, so one does not stand in for another.
    const uint8_t dataSize[] = {com::DATASIZE_8};
    const uint8_t parity[] = {com::PARITY_NONE};
    const uint8_t stopSize[] = {com::STOPSIZE_1};
    const uint8_t noFlow[] = {com::CONTROL_FLOW_NONE};
    sendComPortLocked(com::SET_DATASIZE, dataSize);
    sendComPortLocked(com::SET_PARITY, parity);
    sendComPortLocked(com::SET_STOPSIZE, stopSize);
    sendComPortLocked(com::SET_CONTROL, noFlow);
    dtrChangedLocked(dtr_);
    rtsChangedLocked(rts_);
    pumpLocked();
    if (!brokenReason_.empty()) throw SerialError(brokenReason_);
}

std::optional<uint32_t> Rfc2217Port::confirmedBaudrate() const {
    std::lock_guard lock(mutex_);
    return confirmedBaud_;
}

// Only queues the command; the caller has to run pumpLocked to send it.
void Rfc2217Port::sendComPortLocked(uint8_t command, std::span<const uint8_t> value) {
    Bytes sequence = comPortCommand(command, value);
    outgoing_.insert(outgoing_.end(), sequence.begin(), sequence.end());
}

// Runs in the receiving half of pumpLocked, after the sending half. Answers queued by
// handleEventLocked therefore leave with the next pump; until then they make waitLocked poll for
// POLLOUT too, so a waiting loop comes round quickly to send them.
void Rfc2217Port::decodeLocked(std::span<const uint8_t> chunk) {
    events_.clear();
    decoder_.feed(chunk, received_, events_);
    for (const Event& event : events_) handleEventLocked(event);
}

void Rfc2217Port::handleEventLocked(const Event& event) {
    switch (event.kind) {
    case Event::Kind::Negotiation: {
        Bytes answer = options_.receive(event.code, event.option);
        outgoing_.insert(outgoing_.end(), answer.begin(), answer.end());
        break;
    }
    case Event::Kind::Subnegotiation:
        // The server confirms every setting with the command code plus 100;
        // line and modem state notifications need no answer.
        if (event.option == OPTION_COM_PORT && !event.payload.empty() &&
            event.payload[0] == com::SET_BAUDRATE + com::SERVER_OFFSET) {
            // RFC 2217 sends the rate as four bytes, high byte first, after the command byte:
            // 115200 is 00 01 C2 00. A parsed value of 0 leaves the last confirmed rate in place.
            uint32_t baud = parseBaudValue(std::span(event.payload).subspan(1));
            if (baud != 0) confirmedBaud_ = baud;
        }
        break;
    case Event::Kind::Command:
        break;
    }
}

// Telnet doubles a data byte of 0xFF so that it is not taken for a command, which means outgoing_
// can grow by more than data.size().
void Rfc2217Port::encodeLocked(std::span<const uint8_t> data) { appendEscaped(outgoing_, data); }

// confirmedBaud_ is left alone here, so until the server answers it still holds the rate confirmed
// earlier.
void Rfc2217Port::baudChangedLocked(uint32_t baud) { sendComPortLocked(com::SET_BAUDRATE, baudValue(baud)); }

void Rfc2217Port::dtrChangedLocked(bool active) {
    const uint8_t value[] = {active ? com::CONTROL_DTR_ON : com::CONTROL_DTR_OFF};
    sendComPortLocked(com::SET_CONTROL, value);
}

void Rfc2217Port::rtsChangedLocked(bool active) {
    const uint8_t value[] = {active ? com::CONTROL_RTS_ON : com::CONTROL_RTS_OFF};
    sendComPortLocked(com::SET_CONTROL, value);
}

// The command joins the end of outgoing_, behind bytes already queued, and its confirmation is not
// waited for.
void Rfc2217Port::purgeLocked(bool input) {
    const uint8_t value[] = {input ? com::PURGE_RECEIVE : com::PURGE_TRANSMIT};
    sendComPortLocked(com::PURGE_DATA, value);
}

}  // namespace serial
