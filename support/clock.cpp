// The system clock of the link.
#include "support/clock.h"

#include <chrono>
#include <thread>

namespace support {

double SystemClock::now() {
    using namespace std::chrono;
    // The epoch of steady_clock is arbitrary, so only the difference between two readings means
    // anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep(double seconds) {
    // Zero and negative waits return at once.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::shared_ptr<Clock> systemClock() {
    // Built on the first call; later calls share it.
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace support
