// A sim::Device for tests that records, in order, everything the host did
// to the line, and can echo data back or send bytes on request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sim/line/device.h"

namespace testing_support {

class RecordingDevice : public sim::Device {
public:
    explicit RecordingDevice(bool echo = false) : echo_(echo) {}

    void attach(Sender send) override {
        std::lock_guard lock(mutex_);
        send_ = std::move(send);
    }
    void receive(std::span<const uint8_t> bytes) override {
        Sender send;
        {
            std::lock_guard lock(mutex_);
            received_.insert(received_.end(), bytes.begin(), bytes.end());
            if (log_.empty() || !log_.back().starts_with("rx:")) log_.push_back("rx:");
            for (uint8_t b : bytes) log_.back() += hex(b);
            if (echo_) send = send_;
        }
        changed_.notify_all();
        if (send) send(bytes);
    }
    void modemLines(bool dtr, bool rts) override { record(std::string("lines:") + (dtr ? "1" : "0") + (rts ? "1" : "0")); }
    void baudChanged(uint32_t baud) override { record("baud:" + std::to_string(baud)); }
    void purge() override { record("purge"); }
    void disconnected() override { record("disconnected"); }

    // Hands bytes to the line as the device's output.
    void send(std::span<const uint8_t> bytes) {
        Sender send;
        {
            std::lock_guard lock(mutex_);
            send = send_;
        }
        send(bytes);
    }

    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    std::vector<uint8_t> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    void clearLog() {
        std::lock_guard lock(mutex_);
        log_.clear();
        received_.clear();
    }

    // Waits (a generous guard against hangs, not a timing check) until
    // the log holds entry, or received() holds count bytes.
    bool waitForEntry(const std::string& entry) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, GUARD, [&] {
            for (const auto& e : log_)
                if (e == entry) return true;
            return false;
        });
    }
    bool waitForBytes(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, GUARD, [&] { return received_.size() >= count; });
    }

    static std::string hex(uint8_t b) {
        const char* digits = "0123456789abcdef";
        return {digits[b >> 4], digits[b & 15]};
    }

private:
    static constexpr std::chrono::seconds GUARD{10};

    void record(std::string entry) {
        {
            std::lock_guard lock(mutex_);
            log_.push_back(std::move(entry));
        }
        changed_.notify_all();
    }

    const bool echo_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Sender send_;
    std::vector<std::string> log_;
    std::vector<uint8_t> received_;
};

}  // namespace testing_support
