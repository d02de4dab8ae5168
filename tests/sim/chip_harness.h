// Test harness for the simulated chip: drives a sim::Chip through the
// sim::Device interface the way a host's serial port would, and decodes what
// it sends back. The host-side framing is the tests' own (tests/common/
// slip_oracle.h, not the chip's slip_peer), so a framing fault cannot cancel
// itself out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sim/chip/chip.h"
#include "tests/common/slip_oracle.h"

namespace sim::test {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline Bytes words(std::initializer_list<uint32_t> list) {
    Bytes out;
    for (uint32_t w : list) put32(out, w);
    return out;
}

inline uint32_t get32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A request packet: direction 0, command, length, checksum, data.
inline Bytes request(uint8_t command, const Bytes& data, uint32_t checksum = 0) {
    Bytes p{0x00, command, uint8_t(data.size()), uint8_t(data.size() >> 8)};
    put32(p, checksum);
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

inline uint8_t dataChecksum(std::span<const uint8_t> block) {
    uint8_t c = 0xEF;
    for (uint8_t b : block) c ^= b;
    return c;
}

// A data-carrying request (FLASH_DATA, MEM_DATA, ...) with a correct checksum.
inline Bytes dataRequest(uint8_t command, uint32_t seq, const Bytes& block) {
    Bytes data = words({uint32_t(block.size()), seq, 0, 0});
    data.insert(data.end(), block.begin(), block.end());
    return request(command, data, dataChecksum(block));
}

inline Bytes frame(const Bytes& payload) { return tests::slip::encode(payload); }

inline Bytes syncData() {
    Bytes d{0x07, 0x07, 0x12, 0x20};
    d.resize(36, 0x55);
    return d;
}

// What came back, split into bytes outside frames and decoded frames (a
// host reader gives up on the whole chunk at a broken escape).
using Decoded = tests::slip::Decoded;
inline Decoded decode(const Bytes& raw) { return tests::slip::decode(raw); }

inline Scenario forChip(ChipKind kind) {
    Scenario s;
    s.chip = kind;
    return s;
}

inline AnswerFault fault(std::optional<uint8_t> command, AnswerFaultKind kind, unsigned occurrence = 1) {
    AnswerFault f;
    f.command = command;
    f.kind = kind;
    f.occurrence = occurrence;
    return f;
}

class Harness {
public:
    // The boot window is made long: a boot then completes when the test
    // sends its next byte (or calls settle()), never because the test thread
    // was descheduled between two line changes.
    explicit Harness(Scenario scenario = {}) : chip(std::make_shared<Chip>(withLongBootWindow(std::move(scenario)))) {
        chip->attach([this](std::span<const uint8_t> bytes) {
            std::lock_guard lock(mutex_);
            received_.insert(received_.end(), bytes.begin(), bytes.end());
            arrived_.notify_all();
        });
    }

    // Host line changes, one SET-CONTROL at a time, as a host port sends them.
    void setDTR(bool on) {
        dtr_ = on;
        chip->modemLines(dtr_, rts_);
    }
    // The link sets RTS and then writes DTR again with its present state.
    void setRTS(bool on) {
        rts_ = on;
        chip->modemLines(dtr_, rts_);
        chip->modemLines(dtr_, rts_);
    }
    void classicReset() {
        setDTR(false);
        setRTS(true);
        setDTR(true);
        setRTS(false);
        setDTR(false);
    }
    void usbJtagReset() {
        setRTS(false);
        setDTR(false);
        setDTR(true);
        setRTS(false);
        setRTS(true);
        setDTR(false);
        setRTS(true);
        setDTR(false);
        setRTS(false);
    }
    void hardReset() {
        setRTS(true);
        setRTS(false);
    }

    void send(const Bytes& bytes) { chip->receive(bytes); }
    void sendFrame(const Bytes& payload) { send(frame(payload)); }

    // Everything received so far; clears it.
    Bytes take() {
        std::lock_guard lock(mutex_);
        Bytes out;
        out.swap(received_);
        return out;
    }
    // Waits until at least n bytes have arrived (or a generous limit passes).
    bool waitForBytes(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return received_.size() >= n; });
    }

    // Sends one request and returns the frames that came back at once.
    std::vector<Bytes> exchange(const Bytes& payload) {
        take();
        sendFrame(payload);
        return decode(take()).frames;
    }

    // Completes a boot in progress: a byte that is noise to the ROM loader.
    void settle() { send({0x00}); }

    // Resets into download mode, drains the boot text and syncs as a host
    // does: SYNC until the loader answers (a fresh loader leaves the first
    // unanswered).
    void enterDownload() {
        classicReset();
        send({0xC0});  // the first byte completes the boot at once
        take();
        for (int tries = 0; tries < 25 && exchange(request(0x08, syncData())).empty(); ++tries) {
        }
        take();
    }

    std::shared_ptr<Chip> chip;

private:
    static Scenario withLongBootWindow(Scenario scenario) {
        scenario.bootWindowMs = 60'000;
        return scenario;
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    Bytes received_;
    bool dtr_ = false;
    bool rts_ = false;
};

}  // namespace sim::test
