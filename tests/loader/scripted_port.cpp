// The scripted port, fake clock and fake serial facility of the link tests.
#include "scripted_port.h"

#include <algorithm>
#include <stdexcept>

#include "tests/common/slip_oracle.h"

namespace loader::testing {

Bytes frame(const Bytes& payload) { return tests::slip::encode(payload); }

std::vector<Bytes> unframe(const Bytes& stream) { return tests::slip::decode(stream).frames; }

void ScriptedPort::arriveFrame(const Bytes& payload) { arrive(frame(payload)); }

// Counts the bytes of every queued chunk, unlike inWaiting(), so a test can tell that nothing at
// all is left.
size_t ScriptedPort::queuedBytes() const {
    size_t total = 0;
    for (const auto& chunk : chunks_) total += chunk.size();
    return total;
}

void ScriptedPort::setBaudrate(uint32_t baud) {
    // Thrown before anything is recorded, so baudsSet and the current rate stay as they were.
    if (refuseBaud) throw serial::SerialError("rate refused");
    baudsSet.push_back(baud);
    baud_ = baud;
}

void ScriptedPort::setWriteTimeout(std::optional<double> seconds) {
    // Taking the time-out away (nullopt) still succeeds on a refusing port.
    if (refuseWriteTimeout && seconds) throw serial::SerialError("no write time-out on this port");
    writeTimeoutValue = seconds;
}

Bytes ScriptedPort::read(size_t n) { return readFor(n, readTimeout_.value_or(0)); }

Bytes ScriptedPort::readFor(size_t n, double maxWait) {
    ++portReads;
    // Runs before the empty check, so bytes queued by the hook are returned by this same read.
    if (beforeRead) beforeRead(*this);
    if (chunks_.empty()) {
        // Nothing will ever come: a reader without a time-out would wait forever.
        if (!readTimeout_) throw std::logic_error("scripted port: read with no time-out and nothing to come");
        clock_->advance(maxWait);
        return {};
    }
    Bytes& front = chunks_.front();
    // A read does not cross a chunk border: asking for 10 with chunks of 4 and 8 queued returns 4.
    size_t take = std::min(n, front.size());
    Bytes out(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(take));
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(take));
    // A used-up chunk is removed at once, so the front chunk has at least one byte and inWaiting()
    // is 0 just when nothing is queued.
    if (front.empty()) chunks_.pop_front();
    return out;
}

void ScriptedPort::write(std::span<const uint8_t> data) {
    if (vanished) throw serial::SerialError("device disconnected");
    // Recorded before the responder runs, so the responder finds this write as the last one.
    writes.emplace_back(data.begin(), data.end());
    if (responder) responder(*this, writes.back());
}

void ScriptedPort::setDTR(bool active) {
    dtr_ = active;
    lineEvents.push_back({clock_->now(), 'D', active});
}

void ScriptedPort::setRTS(bool active) { lineEvents.push_back({clock_->now(), 'R', active}); }

std::shared_ptr<serial::Port> FakeSerialFacility::open(const std::string& name, const serial::PortOptions&) const {
    // Noted before the lookup, so failed attempts to open are listed too.
    opened.push_back(name);
    auto it = ports.find(name);
    if (it == ports.end()) throw serial::SerialError("could not open port " + name + ": No such file or directory");
    return it->second;
}

std::vector<serial::PortInfo> FakeSerialFacility::listPorts() const {
    // An absent listing means enumeration is unsupported; a present but empty one means no ports
    // were found.
    if (!listing) throw serial::EnumerationUnsupported("no enumeration here");
    return *listing;
}

}  // namespace loader::testing
