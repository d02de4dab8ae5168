// Timed delivery of a simulated chip's output, and its timed events.
//
// Bytes due now with nothing queued ahead of them go straight to the sender
// on the calling thread, so a chip without pacing or delays answers
// synchronously and deterministically. Bytes due later (paced links, late
// answers) and timed tasks (a boot that completes, a port that vanishes) go
// to one worker thread per queue, started on first need. Bytes always leave
// in the order they were handed in. Tasks run on the worker without any of
// the queue's locks held, so they may call back into their owner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/line/device.h"

namespace sim {

class OutputQueue {
public:
    using Clock = std::chrono::steady_clock;

    OutputQueue() = default;
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    void setSender(Device::Sender sender);
    // Sends bytes at `due` (or at once when due has passed), after everything
    // handed in before.
    void send(std::vector<uint8_t> bytes, Clock::time_point due = {});
    // Runs `task` on the worker at `due`.
    void schedule(Clock::time_point due, std::function<void()> task);
    // Drops output that has not left yet (tasks stay).
    void dropPendingOutput();
    // Stops the worker; pending items are dropped. Idempotent.
    void stop();

private:
    struct Item {
        Clock::time_point due;
        uint64_t order;
        std::vector<uint8_t> bytes;
        std::function<void()> task;  // set for a task, empty for bytes
    };

    void ensureWorker();  // with mutex_ held
    void run();
    void deliver(const std::vector<uint8_t>& bytes);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Item> items_;
    uint64_t nextOrder_ = 0;
    Clock::time_point lastOutputDue_{};
    size_t pendingOutput_ = 0;
    bool stopping_ = false;
    std::thread worker_;

    std::mutex sendMutex_;  // one delivery at a time, in order
    Device::Sender sender_;
};

}  // namespace sim
