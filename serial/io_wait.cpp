// Deadlines and poll-based waits for the ports that do their own I/O.
#include "serial/io_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace serial {

std::optional<Clock::time_point> deadlineAfter(std::optional<double> seconds) {
    if (!seconds) return std::nullopt;
    // A negative time-out becomes 0, a deadline that is already due. The upper bound of 1e9
    // seconds is 1e18 nanoseconds, which still fits a 64-bit tick count.
    double clamped = std::clamp(*seconds, 0.0, 1.0e9);
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(clamped));
}

std::string systemMessage(int error) { return std::strerror(error); }

short waitForFd(int fd, short events, std::optional<Clock::time_point> deadline) {
    for (;;) {
        int timeoutMs = -1;
        if (deadline) {
            // Rounding up keeps the last fraction of a millisecond from becoming a zero time-out,
            // which would make the loop spin until the deadline.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
        }
        pollfd entry{fd, events, 0};
        int n = ::poll(&entry, 1, timeoutMs);
        if (n > 0) return entry.revents;
        if (n == 0) {
            if (!deadline || Clock::now() >= *deadline) return 0;
            // poll came back before the deadline, as it does when the wait was capped at 1 << 30
            // ms, so the remaining time is worked out again.
            continue;
        }
        if (errno != EINTR) return POLLERR;
    }
}

}  // namespace serial
