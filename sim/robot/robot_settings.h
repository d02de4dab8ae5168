// The plain description of a simulated Tovik V2 robot around its ESP32
// (robot_firmware.h): what its firmware does after a reset into it.
#pragma once

#include <cstdint>
#include <optional>

namespace sim {

// What its firmware does after a reset into it. The firmware boots from what
// the flash holds and, when that is a good release, runs the robot's console
// with the servo update command.
struct RobotSettings {
    // From the reset to the console taking commands (the boot lines are
    // spread over it; a boot never takes less than its lines need, about 0.2 s).
    uint32_t bootMs = 1200;
    // From the servo update command to its completion line.
    uint32_t updateMs = 15000;
    unsigned servos = 9;         // servos on the robot's bus
    unsigned servosCurrent = 0;  // of them, already on the servo firmware (a normal update skips them)
    unsigned servosFailing = 0;  // of those flashed, the updates that fail
    // Faults of the servo update.
    bool noCompletion = false;             // the report stops half-way and never completes
    std::optional<uint32_t> cablePullMs;   // the USB cable is pulled this long after the command
    std::optional<uint32_t> replugMs;      // ... and plugged in again this long after that
    bool invalidUtf8 = false;              // one report line carries bytes that are not UTF-8
    bool splitLine = false;                // the completion line leaves in two writes,
    uint32_t splitPauseMs = 100;           // this far apart
};

}  // namespace sim
