// Waiting on a file descriptor until a deadline, for the ports that do their
// own non-blocking I/O (network ports and termios terminals).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace serial {

using Clock = std::chrono::steady_clock;

// The deadline a time-out in seconds gives from now; nullopt: none.
std::optional<Clock::time_point> deadlineAfter(std::optional<double> seconds);

// Waits until fd has one of events (poll flags) or the deadline passes.
// Returns the poll revents, 0 on time-out. EINTR is retried.
short waitForFd(int fd, short events, std::optional<Clock::time_point> deadline);

// The text of a system error number.
std::string systemMessage(int error);

}  // namespace serial
