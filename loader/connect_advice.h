// The next step after a failed connection, for romlink and romwick: a port
// this user may not open, a port another program holds, a port that cannot
// be opened (with the ports the system has), and a chip that never answered.
//
//     try {
//         esp = loader::connect_to_chip(request);
//     } catch (...) {
//         loader::rethrowWithNextStep(port, serial);
//     }
#pragma once

#include <optional>
#include <string>

#include "loader/serial_facility.h"

namespace loader {

// Rethrows the error being handled; those named above as the same kind with
// the next step as a line of its own after their message. Call only inside
// a catch block. `port` is the name given on the command line, if any.
[[noreturn]] void rethrowWithNextStep(const std::optional<std::string>& port, const SerialFacility& serial);

// The next step after a chip that never answered.
inline constexpr const char* kNoAnswerAdvice =
    "Hold the board's BOOT button while connecting, check that the cable carries data and that --port names the "
    "board's port, or try a lower --baud.";

}  // namespace loader
