// The console text of the simulated robot: log lines in the SDK's log format with
// their terminal colours, and timed pieces of output.
//
// A log line is "ESC[0;32mI (1234) tag: message ESC[0m" followed by CR LF:
// the level letter, the milliseconds since the chip's reset, the component's
// tag and the message, coloured by level as the SDK's logger does on a
// console. Plain lines (the ROM's, JSON status lines) carry no colour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class LogLevel { Info, Warning, Error };

// One log line, line end included.
std::string logLine(LogLevel level, uint32_t sinceResetMs, std::string_view tag, std::string_view message);
// A plain line: the text and CR LF.
std::string plainLine(std::string_view text);

// Something the robot does at a moment of a sequence (boot, servo update).
enum class RobotEvent {
    ConsoleReady,  // the firmware now takes commands
    CablePulled,   // the USB cable is pulled: the port leaves the host
    CablePlugged,  // ... and comes back
    UpdateEnded,   // the servo update is over: the console takes another one
};

// One step of a sequence: bytes that leave at `atMs` (a whole line, or a
// piece of one) and/or an event then.
struct TimedStep {
    uint32_t atMs = 0;  // from the start of the sequence
    std::string bytes;
    std::optional<RobotEvent> event;
};

using Sequence = std::vector<TimedStep>;

}  // namespace sim
