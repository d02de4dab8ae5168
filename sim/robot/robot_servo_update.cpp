// The servo update command and its report (see robot_servo_update.h).
#include "sim/robot/robot_servo_update.h"

#include <algorithm>
#include <vector>

namespace sim {

namespace {

constexpr std::string_view kCommandPrefix = "hwfwupd/";
constexpr std::string_view kForceFlag = "force";
constexpr std::string_view kServoFolder = "RezurEvuro";
constexpr std::string_view kServoFile = "stm8-servoboard.sfw";
constexpr std::string_view kServoFirmwareVersion = "1.4.0";
constexpr uint32_t kServoFirmwareSize = 30720;

// The firmware's service manager reports on its services: "service fwUpdate ...".
constexpr std::string_view kServiceTag = "ServiceManager";
constexpr std::string_view kService = "service fwUpdate ";

// Times from the command. The servo lines are spread between the start line and the completion, so
// kStartLineMs is also the origin of that spread.
constexpr uint32_t kFileLineMs = 20;
constexpr uint32_t kStartLineMs = 40;

// Bytes a garbled servo reply carries: a stray continuation byte, a lead
// byte followed by ASCII, an overlong NUL, an encoded surrogate, 0xFF, and a
// sequence cut off by the end of the line.
constexpr std::string_view kNotUtf8 = "\x80 \xC3\x28 \xC0\x80 \xED\xA0\x80 \xFF \xE2\x82";

// Keeps empty parts, so n separators give n + 1 parts: "A/B/" becomes "A", "B" and "". The parts
// are views into `text` and are valid only as long as its characters are.
std::vector<std::string_view> splitAt(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// Collects the steps in whatever order they are planned and sorts them at the end. Step times
// count from the command; only the stamp printed inside a log line has the time since reset added.
class Report {
public:
    explicit Report(uint32_t sinceResetMs) : base_(sinceResetMs) {}

    void info(uint32_t at, std::string_view tag, const std::string& message) {
        steps_.push_back({at, logLine(LogLevel::Info, base_ + at, tag, message), std::nullopt});
    }
    void warn(uint32_t at, std::string_view tag, const std::string& message) {
        steps_.push_back({at, logLine(LogLevel::Warning, base_ + at, tag, message), std::nullopt});
    }
    void raw(uint32_t at, std::string bytes) { steps_.push_back({at, std::move(bytes), std::nullopt}); }
    void event(uint32_t at, RobotEvent what) { steps_.push_back({at, {}, what}); }
    uint32_t stamp(uint32_t at) const { return base_ + at; }

    // In time order; steps at the same moment keep their order.
    Sequence take() {
        // Needed because the cable events are added after the servo lines but may fall between
        // them. Stability keeps an event behind the bytes added before it for the same moment.
        std::stable_sort(steps_.begin(), steps_.end(),
                         [](const TimedStep& a, const TimedStep& b) { return a.atMs < b.atMs; });
        // Moves the steps out, so a report is taken once, as its last use.
        return std::move(steps_);
    }

private:
    uint32_t base_;
    Sequence steps_;
};

}  // namespace

// The number of parts and the empty third one tell the forms apart: "F/S/" gives three parts,
// "F/S//force" four, and "F/S" only two, which is refused. The line must come without its line
// end, or the last part would not match.
std::optional<UpdateCommand> parseUpdateCommand(std::string_view line) {
    if (!line.starts_with(kCommandPrefix)) return std::nullopt;
    const auto parts = splitAt(line.substr(kCommandPrefix.size()), '/');
    // FOLDER/FILE/ or FOLDER/FILE//force
    const bool normal = parts.size() == 3 && parts[2].empty();
    const bool forced = parts.size() == 4 && parts[2].empty() && parts[3] == kForceFlag;
    if ((!normal && !forced) || parts[0].empty() || parts[1].empty()) return std::nullopt;
    return UpdateCommand{std::string(parts[0]), std::string(parts[1]), forced};
}

// An exact, case-sensitive match. planServoUpdate does not repeat this test and reports whatever
// path the command names.
bool knowsServoFirmware(const UpdateCommand& command) {
    return command.folder == kServoFolder && command.file == kServoFile;
}

Sequence planServoUpdate(const UpdateCommand& command, const RobotSettings& robot, uint32_t sinceResetMs) {
    Report report(sinceResetMs);
    // At least 41 ms, so that the completion comes after the start line and the subtraction of
    // kStartLineMs below cannot wrap.
    const uint32_t duration = std::max(robot.updateMs, kStartLineMs + 1);
    const unsigned servos = robot.servos;
    const std::string path = "/" + command.folder + "/" + command.file;

    report.info(kFileLineMs, "HWFirmwareFile",
                "Application Version: " + std::string(kServoFirmwareVersion) + " file " + path + " size " +
                    std::to_string(kServoFirmwareSize));
    report.info(kStartLineMs, kServiceTag,
                std::string(kService) + "started: " + std::to_string(servos) + " servos" +
                    (command.forced ? ", forced" : ""));

    // Servos 1..current already have this firmware; the last `failing` of
    // those that are flashed fail.
    const unsigned current = command.forced ? 0 : std::min(robot.servosCurrent, servos);
    // With 9 servos, 3 current and 2 failing, a normal update flashes 6: servos 1-3 are skipped,
    // 4-7 succeed and 8-9 fail. Forced, all 9 are flashed and 1-7 succeed. Both minimums keep the
    // unsigned subtractions from wrapping when the settings ask for more than there are servos.
    const unsigned flashed = servos - current;
    const unsigned failing = std::min(robot.servosFailing, flashed);
    const unsigned reported = robot.noCompletion ? (servos + 1) / 2 : servos;
    for (unsigned servo = 1; servo <= reported; ++servo) {
        // Dividing by servos + 1 keeps even the last servo ahead of the completion: with 15000 ms
        // and 9 servos, servo 1 reports at 1536 and servo 9 at 13504. The product is formed in 64
        // bits because a long duration times the servo number may exceed 32.
        const uint32_t at = kStartLineMs + uint32_t(uint64_t(duration - kStartLineMs) * servo / (servos + 1));
        const std::string name = std::string(kService) + "servo " + std::to_string(servo) + ": ";
        if (servo <= current)
            report.info(at, kServiceTag, name + "firmware current, skipped");
        else if (servo > servos - failing)
            report.warn(at, kServiceTag, name + "update failed");
        else
            report.info(at, kServiceTag, name + "updated ok");
        // The middle servo is also the last one reported when the update never completes (5 of 9),
        // so the garbled line appears in that case too.
        if (robot.invalidUtf8 && servo == (servos + 1) / 2)
            report.info(at, kServiceTag,
                        std::string(kService) + "servo " + std::to_string(servo) + " reply: " + std::string(kNotUtf8));
    }
    // The loop above does not run without servos, so the garbled line needs a place of its own.
    if (servos == 0 && robot.invalidUtf8)
        report.info(kStartLineMs, kServiceTag, std::string(kService) + "bus reply: " + std::string(kNotUtf8));

    // Planned before the return below, so a cable fault also works with an update that never
    // completes. The replug time counts from the pull: 5000 and 2000 put it at 7000. Without a
    // pull it has no effect.
    if (robot.cablePullMs) {
        report.event(*robot.cablePullMs, RobotEvent::CablePulled);
        if (robot.replugMs) report.event(*robot.cablePullMs + *robot.replugMs, RobotEvent::CablePlugged);
    }
    if (robot.noCompletion) return report.take();

    const unsigned updated = flashed - failing;
    report.raw(duration, plainLine("{\"hwFwStat\":{\"state\":\"done\",\"updated\":" + std::to_string(updated) +
                                   ",\"failed\":" + std::to_string(failing) + ",\"servos\":" +
                                   std::to_string(servos) + "}}"));
    // Built whole before any cut, so the two pieces join to exactly the line sent otherwise,
    // stamped with the completion time even though its second half leaves later.
    const std::string finished =
        logLine(LogLevel::Info, report.stamp(duration), kServiceTag,
                std::string(kService) + "finished: " + std::to_string(updated) + " were updated ok, " +
                    std::to_string(failing) + " failed");
    if (robot.splitLine) {
        // Cut inside "finished", so that neither piece holds a whole pattern.
        const size_t cut = finished.find("finished") + 4;
        // The first piece ends in "fini" and the second begins with "shed".
        report.raw(duration, finished.substr(0, cut));
        report.raw(duration + robot.splitPauseMs, finished.substr(cut));
        // The update ends only once the second piece is out, so the console takes no new command
        // during the pause.
        report.event(duration + robot.splitPauseMs, RobotEvent::UpdateEnded);
    } else {
        report.raw(duration, finished);
        report.event(duration, RobotEvent::UpdateEnded);
    }
    return report.take();
}

}  // namespace sim
