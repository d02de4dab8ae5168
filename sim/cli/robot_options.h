// romsim's options for the robot around the chip and for its ports file.
//
// romsim --robot simulates a Tovik V2 robot: after a reset into its firmware
// the ESP32 boots from what its flash holds and, with a good release there,
// runs the robot's console at 115200 baud with the servo update command.
// The --robot-* options set its timing and the scenario of the servo update
// (servo counts, no completion, the cable pulled, bytes that are not UTF-8,
// a line split across two writes); they need --robot. --ports-file lists the
// simulated port in a ports file (robot_ports_file.h) for the program under
// test to enumerate; pulling the robot's cable takes it out again.
#pragma once

#include <optional>
#include <string>

#include "sim/chip/scenario.h"
#include "support/arg_parser.h"

namespace sim {

struct RobotOptions {
    std::optional<RobotSettings> robot;  // absent without --robot
    std::string portsFile;               // empty: none
    std::string portDescription;
};

void addRobotOptions(support::cli::ArgumentParser& parser);

// Reads what addRobotOptions added; usage errors (an option out of range, a
// --robot-* option without --robot, --robot for another chip than the
// ESP32) go through parser.error.
RobotOptions readRobotOptions(const support::cli::ArgumentParser& parser, const support::cli::Args& args,
                              ChipKind chip);

}  // namespace sim
