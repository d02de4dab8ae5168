// One release fetch per board revision for the whole station: the first run
// that needs revision N fetches it through the release store while the
// others that need it wait; once it has been fetched they use the stored
// release as it is. A failed fetch is tried again by the next run. In a
// long watch the release is fetched again when it was last checked more than
// kRecheckAfter ago, so a new release on the server reaches the next robots.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "support/cancel.h"

namespace app::station {

class SharedRelease {
public:
    static constexpr std::chrono::minutes kRecheckAfter{10};

    // Gives fetch()'s code when this run fetched, 0 when another run's
    // fetch of the same revision is fresh. Throws support::Cancelled when
    // the token is cancelled while waiting.
    int fetchOnce(int revision, const support::CancelToken& cancel, const std::function<int()>& fetch,
                  const std::function<void()>& onShared);

private:
    struct Entry {
        bool fetching = false;
        std::optional<std::chrono::steady_clock::time_point> fetchedAt;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, Entry> entries_;
};

}  // namespace app::station
