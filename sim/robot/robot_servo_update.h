// The simulated robot's servo firmware update: the console command that
// starts it and the report lines it prints until it finishes.
//
// The command is one line, "hwfwupd/FOLDER/FILE/" for a normal update (only
// servos whose firmware differs are flashed) or "hwfwupd/FOLDER/FILE//force"
// for a forced one (every servo is flashed). The robot knows one servo
// firmware file, /RezurEvuro/stm8-servoboard.sfw.
//
// After the command (times from it; D is RobotSettings::updateMs):
//   20 ms  I HWFirmwareFile: Application Version: 1.4.0 file /RezurEvuro/stm8-servoboard.sfw size 30720
//   40 ms  I ServiceManager: service fwUpdate started: 9 servos, forced
//   spread I ServiceManager: service fwUpdate servo 3: updated ok
//                                   (W ...: update failed / I ...: firmware current, skipped)
//   D      {"hwFwStat":{"state":"done","updated":9,"failed":0,"servos":9}}
//   D      I ServiceManager: service fwUpdate finished: 9 were updated ok, 0 failed
// with the scenario's faults: no completion (the report stops half-way and
// the update never ends), the cable pulled (and plugged in again) at given
// times, one report line with bytes that are not UTF-8, and the completion
// line leaving in two writes with a pause between them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/robot/robot_log.h"
#include "sim/robot/robot_settings.h"

namespace sim {

struct UpdateCommand {
    std::string folder;
    std::string file;
    bool forced = false;
};

// The command a console line holds; absent when the line is not a
// well-formed servo update command.
std::optional<UpdateCommand> parseUpdateCommand(std::string_view line);

// Whether the robot has the named servo firmware file.
bool knowsServoFirmware(const UpdateCommand& command);

// The update's steps, timed from the command; log lines are stamped
// `sinceResetMs` + their time. The last step is RobotEvent::UpdateEnded
// (absent when the scenario says the update never finishes).
Sequence planServoUpdate(const UpdateCommand& command, const RobotSettings& robot, uint32_t sinceResetMs);

}  // namespace sim
