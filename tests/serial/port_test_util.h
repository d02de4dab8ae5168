// Small helpers the port tests share.
#pragma once

#include <chrono>
#include <thread>

#include "serial/port.h"

namespace testing_support {

// Port options with the given time-outs (designated initializers that
// leave fields out trip -Wmissing-field-initializers).
inline serial::PortOptions portOptions(std::optional<double> readTimeout, std::optional<double> writeTimeout = 5.0,
                                       uint32_t baud = 115200) {
    serial::PortOptions options;
    options.baud = baud;
    options.readTimeout = readTimeout;
    options.writeTimeout = writeTimeout;
    return options;
}

inline serial::Bytes allByteValues() {
    serial::Bytes data;
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<uint8_t>(i));
    return data;
}

// Reads until n bytes arrived or a read comes back empty.
inline serial::Bytes readExactly(serial::Port& port, size_t n) {
    serial::Bytes all;
    while (all.size() < n) {
        serial::Bytes part = port.read(n - all.size());
        if (part.empty()) break;
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Polls inWaiting until it reports at least n bytes; false after a generous
// guard time (against hangs, not a timing check).
inline bool waitForInWaiting(serial::Port& port, size_t n) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (port.inWaiting() < n) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace testing_support
