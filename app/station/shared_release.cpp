// Sharing each revision's release fetch among the station's runs.
#include "app/station/shared_release.h"

namespace app::station {

namespace {

// How often a waiting run looks whether it was cancelled.
constexpr std::chrono::milliseconds kCancelCheck{100};

}  // namespace

int SharedRelease::fetchOnce(int revision, const support::CancelToken& cancel, const std::function<int()>& fetch,
                             const std::function<void()>& onShared) {
    std::unique_lock lock(mutex_);
    Entry& entry = entries_[revision];
    while (entry.fetching) {
        changed_.wait_for(lock, kCancelCheck);
        cancel.check();
    }
    const auto now = std::chrono::steady_clock::now();
    if (entry.fetchedAt && now - *entry.fetchedAt < kRecheckAfter) {
        lock.unlock();
        onShared();
        return 0;
    }
    entry.fetching = true;
    lock.unlock();
    int code = -1;
    try {
        code = fetch();
    } catch (...) {
        lock.lock();
        entry.fetching = false;
        changed_.notify_all();
        throw;
    }
    lock.lock();
    entry.fetching = false;
    if (code == 0) entry.fetchedAt = std::chrono::steady_clock::now();
    changed_.notify_all();
    return code;
}

}  // namespace app::station
