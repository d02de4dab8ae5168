// Ctrl-C for a program with many threads: the stop signals (SIGINT, SIGTERM,
// SIGHUP) are blocked in every thread and received by one thread of their
// own, which cancels a token instead of ending the process, so every run in
// progress unwinds through its normal error path and releases its port.
//
// Made on the main thread before any other thread starts (threads inherit
// the blocked signals); the signals are unblocked again when it goes.
#pragma once

#include <atomic>
#include <csignal>
#include <thread>

#include "support/cancel.h"

namespace app::station {

class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Cancelled once a stop signal has arrived.
    support::CancelToken token() const { return stop_.token(); }
    // The signal that arrived; 0 before.
    int received() const { return received_.load(std::memory_order_acquire); }

private:
    sigset_t signals_{};
    sigset_t previous_{};
    support::CancelSource stop_;
    std::atomic<int> received_{0};
    std::atomic<bool> ending_{false};
    std::thread waiter_;
};

}  // namespace app::station
