// Time for the link: the clock behind trace time stamps and timed messages,
// and the sleeps of the reset sequences and retries.
//
// Loader objects take the clock they are given, so tests can replace real
// waits by a clock that only records them.
#pragma once

#include <memory>

namespace support {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic scale.
    virtual double now() = 0;
    virtual void sleep(double seconds) = 0;
};

// The steady clock of the process and real sleeps.
class SystemClock final : public Clock {
public:
    double now() override;
    void sleep(double seconds) override;
};

std::shared_ptr<Clock> systemClock();

}  // namespace support
