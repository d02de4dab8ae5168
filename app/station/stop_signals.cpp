// Receiving the stop signals on a thread of their own.
#include "app/station/stop_signals.h"

#include <ctime>

#include <pthread.h>

namespace app::station {

namespace {

// How often the waiting thread looks whether it should end.
constexpr long kWaitSliceNanoseconds = 100'000'000;

}  // namespace

StopSignals::StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    waiter_ = std::thread([this] {
        const timespec slice{0, kWaitSliceNanoseconds};
        while (!ending_.load(std::memory_order_acquire)) {
            const int signal = sigtimedwait(&signals_, nullptr, &slice);
            if (signal > 0) {
                received_.store(signal, std::memory_order_release);
                stop_.cancel();
            }
        }
    });
}

StopSignals::~StopSignals() {
    ending_.store(true, std::memory_order_release);
    waiter_.join();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace app::station
