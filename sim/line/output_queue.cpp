// Timed delivery of a simulated chip's output (see output_queue.h).
#include "sim/line/output_queue.h"

#include <algorithm>

namespace sim {

OutputQueue::~OutputQueue() { stop(); }

void OutputQueue::setSender(Device::Sender sender) {
    std::lock_guard lock(sendMutex_);
    sender_ = std::move(sender);
}

void OutputQueue::deliver(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(sendMutex_);
    if (sender_ && !bytes.empty()) sender_(bytes);
}

void OutputQueue::send(std::vector<uint8_t> bytes, Clock::time_point due) {
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    if (pendingOutput_ == 0 && due <= Clock::now()) {
        // Holding mutex_ while delivering keeps a concurrent send from
        // overtaking these bytes.
        deliver(bytes);
        return;
    }
    due = std::max(due, lastOutputDue_);
    lastOutputDue_ = due;
    ++pendingOutput_;
    items_.push_back({due, nextOrder_++, std::move(bytes), {}});
    ensureWorker();
    wake_.notify_all();
}

void OutputQueue::schedule(Clock::time_point due, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    items_.push_back({due, nextOrder_++, {}, std::move(task)});
    ensureWorker();
    wake_.notify_all();
}

void OutputQueue::dropPendingOutput() {
    std::lock_guard lock(mutex_);
    std::erase_if(items_, [](const Item& item) { return !item.task; });
    pendingOutput_ = 0;
}

void OutputQueue::ensureWorker() {
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
}

void OutputQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        items_.clear();
        pendingOutput_ = 0;
    }
    wake_.notify_all();
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void OutputQueue::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (items_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto next = std::min_element(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next->due > Clock::now()) {
            const Clock::time_point due = next->due;  // items_ may grow while we wait
            wake_.wait_until(lock, due);
            continue;
        }
        Item item = std::move(*next);
        items_.erase(next);
        if (item.task) {
            lock.unlock();
            item.task();
            lock.lock();
        } else {
            // Delivered with mutex_ held so that a direct send cannot slip in
            // ahead of output that is still queued behind this item.
            --pendingOutput_;
            deliver(item.bytes);
        }
    }
}

}  // namespace sim

