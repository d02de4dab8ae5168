// The simulated robot's firmware run (see robot_firmware.h).
#include "sim/robot/robot_firmware.h"

#include <algorithm>
#include <cstdio>

#include "sim/robot/robot_servo_update.h"

namespace sim {

namespace {

// A console line as it may be shown back: printable ASCII, other bytes as
// \xNN, cut to 64 characters.
std::string shown(const std::string& line) {
    std::string text;
    for (unsigned char c : line) {
        // Tested before each byte, so an escape is never split: 63 characters plus \x1b give 67
        // before the dots are added.
        if (text.size() >= 64) return text + "...";
        if (c >= 0x20 && c < 0x7F) {
            text += char(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    return text;
}

std::string_view trimmed(std::string_view text) {
    // Only spaces and tabs count as blank. The result points into the caller's text, which must
    // outlive it.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

RobotFirmware::RobotFirmware(RobotSettings settings, RobotBoard board)
    : settings_(std::move(settings)), board_(std::move(board)) {}

void RobotFirmware::boot(Clock::time_point now) {
    // Ends the previous run first, so that its pending tasks cannot mix with the steps scheduled
    // below.
    halt();
    bootStart_ = now;
    // Planned anew at every boot, so a reset picks up whatever has been written to flash since.
    plan_ = planBoot({board_.readFlash, board_.flashSize, board_.chipRevision, settings_});
    if (plan_.app)
        play(plan_.steps, now);
    else
        playBootLoop(now);
}

void RobotFirmware::halt() {
    // Tasks carry the number of the run that scheduled them: one made in run 3 finds 4 here and
    // returns without acting.
    ++run_;
    consoleReady_ = false;
    updating_ = false;
    line_.clear();
    discarding_ = false;
}

void RobotFirmware::play(const Sequence& steps, Clock::time_point start) {
    for (const TimedStep& step : steps) {
        const bool anyRun = step.event == RobotEvent::CablePlugged;
        // The step is copied into the task, since plan_ may be replaced before it is due. The task
        // also holds this, so the firmware must outlive the tasks it schedules.
        board_.schedule(start + std::chrono::milliseconds(step.atMs), [this, run = run_, anyRun, step] {
            if (run != run_ && !anyRun) return;
            if (!step.bytes.empty()) board_.transmit(step.bytes);
            if (step.event) onEvent(*step.event);
        });
    }
}

void RobotFirmware::playBootLoop(Clock::time_point roundStart) {
    play(plan_.steps, roundStart);
    // Counted from the planned start of the round, not from the current time, so late tasks do not
    // make the loop drift.
    const auto next = roundStart + std::chrono::milliseconds(plan_.loopPeriodMs);
    board_.schedule(next, [this, run = run_, next] {
        if (run == run_) playBootLoop(next);
    });
}

void RobotFirmware::onEvent(RobotEvent event) {
    switch (event) {
    case RobotEvent::ConsoleReady: consoleReady_ = true; break;
    case RobotEvent::CablePulled: board_.cable(false); break;
    case RobotEvent::CablePlugged: board_.cable(true); break;
    case RobotEvent::UpdateEnded: updating_ = false; break;
    }
}

uint32_t RobotFirmware::sinceReset() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - bootStart_);
    // Stops at the largest 32-bit value, reached after about 49.7 days, instead of wrapping to
    // zero.
    return uint32_t(std::min<int64_t>(elapsed.count(), UINT32_MAX));
}

void RobotFirmware::say(LogLevel level, std::string_view tag, const std::string& message) {
    board_.transmit(logLine(level, sinceReset(), tag, message));
}

void RobotFirmware::receive(std::span<const uint8_t> bytes) {
    if (!consoleReady_) return;
    for (uint8_t byte : bytes) {
        // The line is kept between calls, so a command may arrive in pieces. With CR LF the LF
        // finds an empty line and does nothing.
        if (byte == '\n' || byte == '\r') {
            if (discarding_) {
                say(LogLevel::Warning, "CommandConsole", "line too long (over " + std::to_string(kMaxLine) +
                                                             " bytes), ignored");
            } else if (!line_.empty()) {
                handleLine(line_);
            }
            line_.clear();
            discarding_ = false;
        } else if (!discarding_) {
            // A line of exactly 256 bytes is accepted. The 257th byte drops what was collected,
            // and the rest is swallowed until the line ends, when a single warning is sent.
            if (line_.size() >= kMaxLine) {
                discarding_ = true;
                line_.clear();
            } else {
                line_ += char(byte);
            }
        }
    }
}

void RobotFirmware::handleLine(const std::string& raw) {
    const std::string line(trimmed(raw));
    if (line.empty()) return;
    const auto command = parseUpdateCommand(line);
    if (!command) {
        if (line.starts_with("hwfwupd"))
            say(LogLevel::Error, "HWFirmwareFile", "malformed update command '" + shown(line) + "'");
        else
            say(LogLevel::Warning, "CommandConsole", "unknown command '" + shown(line) + "'");
        return;
    }
    // Checked before the running update, so an unknown file is reported as such even while an
    // update runs.
    if (!knowsServoFirmware(*command)) {
        say(LogLevel::Error, "HWFirmwareFile", "cannot open /" + shown(command->folder) + "/" + shown(command->file));
        return;
    }
    if (updating_) {
        say(LogLevel::Warning, "HWFirmwareFile", "an update is already running, command ignored");
        return;
    }
    // Stays set until the plan's UpdateEnded step, or until halt clears it on a reset.
    updating_ = true;
    play(planServoUpdate(*command, settings_, sinceReset()), Clock::now());
}

}  // namespace sim
