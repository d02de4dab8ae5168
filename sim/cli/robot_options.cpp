// romsim's robot and ports-file options (see robot_options.h).
#include "sim/cli/robot_options.h"

#include <array>

#include "sim/robot/robot_ports_file.h"

namespace sim {

namespace cli = support::cli;

namespace {

// Declares romsim's robot and ports-file options and turns the parsed arguments into a
// RobotOptions. addRobotOptions must have run on the parser before its arguments reach
// readRobotOptions, and the two are tied by name: "--robot-boot-ms" is read back as
// "robot_boot_ms". The ports-file options work without a robot, while the other robot options are
// rejected unless --robot is given.
constexpr const char* kRobotHelp =
    "The chip sits on a Tovik V2 robot (ESP32 only). After a reset into its firmware it boots what its flash "
    "holds: without a good bootloader at 0x1000, partition table at 0x8000 and application where the table and "
    "the OTA data say, it prints the boot failure a real board prints, in a loop, and never reaches the "
    "console; with a good release it prints the boot lines, \"SysModManager: ZemFirmwareESP32 V\" and the "
    "application's version, and runs the robot's console at 115200 baud. The console takes the servo update "
    "command \"hwfwupd/RezurEvuro/stm8-servoboard.sfw/\" (forced: \"...sfw//force\") and answers with the "
    "\"HWFirmwareFile: Application Version:\", \"service fwUpdate\" and \"hwFwStat\" lines, and after "
    "--robot-update-ms \"service fwUpdate finished: N were updated ok, F failed\"";

// One hour. The help texts below spell this limit and the servo limit out as plain text, so a
// change here must be made there too.
constexpr uint32_t kMaxMs = 3'600'000;
constexpr unsigned kMaxServos = 32;

// "--robot-boot-ms" for the destination "robot_boot_ms".
std::string optionName(std::string dest) {
    // The name is taken by value, so it can be rewritten in place: "robot_pull_cable" becomes
    // "--robot-pull-cable", the spelling the user typed.
    for (auto& c : dest)
        if (c == '_') c = '-';
    return "--" + dest;
}

// A number option in [low, high].
uint32_t inRange(const cli::ArgumentParser& parser, const cli::Args& args, const std::string& dest, int64_t low,
                 int64_t high) {
    // Read as 64 bits so that -1 or 5000000000 is seen as out of range instead of wrapping into a
    // valid uint32_t. Both bounds are inclusive.
    const int64_t value = args.get<int64_t>(dest);
    if (value < low || value > high)
        parser.error("argument " + optionName(dest) + ": " + std::to_string(value) + " is out of range (" +
                     std::to_string(low) + " to " + std::to_string(high) + ")");
    // The cast cannot lose anything for a value in range, as the callers pass 0 as the low bound
    // and at most 3600000 as the high one. It counts on parser.error not returning.
    return uint32_t(value);
}

// The options that only mean something with --robot: number options and flags.
constexpr std::array<const char*, 8> kRobotNumbers{
    "robot_boot_ms",    "robot_update_ms", "robot_servos", "robot_servos_current", "robot_servos_failing",
    "robot_pull_cable", "robot_replug",    "robot_split_pause_ms"};
// Kept apart from the numbers because a flag is tested by its value and a number by whether it was
// given. A new robot option belongs in one of the two lists, or it would be silently ignored
// without --robot. The array size must grow with the list.
constexpr std::array<const char*, 3> kRobotFlags{"robot_no_completion", "robot_invalid_utf8", "robot_split_line"};

}  // namespace

void addRobotOptions(cli::ArgumentParser& parser) {
    // A default-built RobotSettings supplies the times quoted in the help, so these follow the
    // struct. The servo defaults are written into the text by hand and do not.
    const RobotSettings defaults;
    parser.add({"--robot"}).storeTrue().help(kRobotHelp);
    // No parser default is set on the number options; readRobotOptions asks isSet to learn whether
    // the user gave one.
    parser.add({"--robot-boot-ms"}).type(cli::asDecimalInt()).metavar("MS")
        .help("Robot: from the reset to the console taking commands, 0-3600000 (default " +
              std::to_string(defaults.bootMs) + "; the boot lines need about 200)");
    parser.add({"--robot-update-ms"}).type(cli::asDecimalInt()).metavar("MS")
        .help("Robot: from the servo update command to its completion line, 0-3600000 (default " +
              std::to_string(defaults.updateMs) + ")");
    parser.add({"--robot-servos"}).type(cli::asDecimalInt()).metavar("N")
        .help("Robot: servos on its bus, 0-32 (default 9; 8 makes a forced update report 8)");
    parser.add({"--robot-servos-current"}).type(cli::asDecimalInt()).metavar("N")
        .help("Robot: servos already on the servo firmware, skipped by a normal (not forced) update (default 0)");
    parser.add({"--robot-servos-failing"}).type(cli::asDecimalInt()).metavar("N")
        .help("Robot: servo updates that fail (default 0)");
    parser.add({"--robot-no-completion"}).storeTrue()
        .help("Robot: the servo update reports half of its servos and then never completes");
    parser.add({"--robot-pull-cable"}).type(cli::asDecimalInt()).metavar("MS")
        .help("Robot: the USB cable is pulled this long after the servo update command: the client is dropped, "
              "the port stops listening and leaves the ports file");
    parser.add({"--robot-replug"}).type(cli::asDecimalInt()).metavar("MS")
        .help("Robot: ... and is plugged in again this long after that (needs --robot-pull-cable)");
    parser.add({"--robot-invalid-utf8"}).storeTrue()
        .help("Robot: one servo update report line carries bytes that are not UTF-8");
    parser.add({"--robot-split-line"}).storeTrue()
        .help("Robot: the completion line leaves in two writes, with a pause between them");
    parser.add({"--robot-split-pause-ms"}).type(cli::asDecimalInt()).metavar("MS")
        .help("Robot: the pause of --robot-split-line, 0-10000 (default " + std::to_string(defaults.splitPauseMs) +
              ")");
    parser.add({"--ports-file"}).metavar("FILE")
        .help("List the simulated port in this JSON file, as a port enumeration lists USB serial ports: "
              "[{\"device\": \"rfc2217://127.0.0.1:PORT\", \"description\": \"" +
              std::string(kRobotPortDescription) +
              "\", \"vid\": 4292, \"pid\": 60000}]. Other programs' entries stay; ours leaves when romsim stops "
              "or the robot's cable is pulled");
    parser.add({"--port-description"}).metavar("TEXT")
        .help("The port's description in the ports file (default \"" + std::string(kRobotPortDescription) + "\")");
}

// Checks run from the general to the specific: the ports file, then whether there is a robot at
// all, then the chip, then each value. Options left out keep the RobotSettings defaults.
RobotOptions readRobotOptions(const cli::ArgumentParser& parser, const cli::Args& args, ChipKind chip) {
    RobotOptions options;
    // Read ahead of the --robot test, so that the early return for a plain chip still carries the
    // ports file and description.
    options.portsFile = args.getOr<std::string>("ports_file", std::string());
    options.portDescription = args.getOr<std::string>("port_description", std::string(kRobotPortDescription));
    if (args.isSet("port_description") && options.portsFile.empty())
        parser.error("argument --port-description: needs --ports-file");

    if (!args.get<bool>("robot")) {
        // isSet looks at presence and not value, so even "--robot-servos 0" is refused without
        // --robot.
        for (const char* dest : kRobotNumbers)
            if (args.isSet(dest)) parser.error("argument " + optionName(dest) + ": needs --robot");
        for (const char* dest : kRobotFlags)
            if (args.get<bool>(dest)) parser.error("argument " + optionName(dest) + ": needs --robot");
        return options;
    }
    // Placed after the early return, so other chips are refused only when --robot is asked for.
    if (chip != ChipKind::Esp32) parser.error("argument --robot: the robot's board carries an ESP32 (--chip esp32)");

    RobotSettings robot;
    if (args.isSet("robot_boot_ms")) robot.bootMs = inRange(parser, args, "robot_boot_ms", 0, kMaxMs);
    if (args.isSet("robot_update_ms")) robot.updateMs = inRange(parser, args, "robot_update_ms", 0, kMaxMs);
    if (args.isSet("robot_servos")) robot.servos = inRange(parser, args, "robot_servos", 0, kMaxServos);
    if (args.isSet("robot_servos_current"))
        robot.servosCurrent = inRange(parser, args, "robot_servos_current", 0, kMaxServos);
    if (args.isSet("robot_servos_failing"))
        robot.servosFailing = inRange(parser, args, "robot_servos_failing", 0, kMaxServos);
    robot.noCompletion = args.get<bool>("robot_no_completion");
    if (args.isSet("robot_pull_cable")) robot.cablePullMs = inRange(parser, args, "robot_pull_cable", 0, kMaxMs);
    // Must follow the --robot-pull-cable line, since the check looks at the cablePullMs stored
    // there. The delay counts from the pull, not from the servo update command: a pull at 500 and
    // a replug at 2000 bring the port back 2500 ms after the command.
    if (args.isSet("robot_replug")) {
        if (!robot.cablePullMs) parser.error("argument --robot-replug: needs --robot-pull-cable");
        robot.replugMs = inRange(parser, args, "robot_replug", 0, kMaxMs);
    }
    robot.invalidUtf8 = args.get<bool>("robot_invalid_utf8");
    robot.splitLine = args.get<bool>("robot_split_line");
    if (args.isSet("robot_split_pause_ms"))
        robot.splitPauseMs = inRange(parser, args, "robot_split_pause_ms", 0, 10'000);
    // Stored only after the checks above, as a finished copy; on the early return this member is
    // left as RobotOptions initialises it.
    options.robot = robot;
    return options;
}

}  // namespace sim
