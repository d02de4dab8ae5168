// What the servo stage makes of the robot's console: onRx assembles the
// decoded chunks into lines (an unfinished line waits in remainingData for
// the rest, also from one run to the next), cleans each line, logs it, and
// acts on the report lines of the servo firmware update: the user log shows
// the servo results, and the completion line sets hwFwUpdateCompleted with
// the number of servos updated and the number that failed. An unfinished line longer than
// kMaxUnfinishedLine is dropped with a WARNING record.
//
// onRx runs on the console's reader thread; its user-log lines and records
// go through the UI, which hands them to the window thread in order. The
// completion is published safely for the window thread: the count is stored
// before the flag, and both only after every line of the completion's own
// text has been handed to the UI.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/updater_ui.h"

namespace app {

// The servo update commands.
inline constexpr std::string_view kServoUpdateCommand = "hwfwupd/RezurEvuro/stm8-servoboard.sfw/\n";
inline constexpr std::string_view kForcedServoUpdateCommand = "hwfwupd/RezurEvuro/stm8-servoboard.sfw//force\n";
// Servos a forced update must report updated.
inline constexpr int64_t kForcedServoCount = 9;
// The longest unfinished line held for the rest: a console that never ends
// its line cannot make the updater's memory grow without bound.
inline constexpr size_t kMaxUnfinishedLine = 64 * 1024;

// The number a completion line reports: the word just before the first
// " were updated ok" (the last word of the line when it lacks that text),
// read as a decimal whole number; nothing when it is not one.
std::optional<int64_t> completionCount(std::string_view line);

// The number of failed servos a completion line reports: the word just
// before the first " failed" after " were updated ok" ("9 were updated ok,
// 2 failed" gives 2); nothing when the line reports none that can be read.
std::optional<int64_t> completionFailures(std::string_view line);

// Shown when a completion line reports failed servos.
inline constexpr std::string_view kServosFailedLine = "-- SOME SERVOS FAILED TO UPDATE --";

class ZemConsole {
public:
    // Takes one decoded chunk and acts on every line it completes (reader thread).
    void onRx(UpdaterUi& ui, std::string_view rxData);

    // Before the command is sent (window thread): forgets any earlier
    // completion and says whether the update is forced.
    void prepareForCommand(bool forced);
    // Whether a completion line has been seen since prepareForCommand (window thread).
    bool hwFwUpdateCompleted() const { return completed_.load(std::memory_order_acquire); }
    // The count of that completion; read only after hwFwUpdateCompleted() gave true.
    int64_t hwFwNumUpdated() const { return numUpdated_.load(std::memory_order_acquire); }
    // The failed servos of that completion (0 when it reported none); read
    // only after hwFwUpdateCompleted() gave true.
    int64_t hwFwNumFailed() const { return numFailed_.load(std::memory_order_acquire); }

    // The start of an unfinished line (reader thread, or while no reader runs).
    const std::string& remainingData() const { return remainingData_; }

private:
    // Acts on one cleaned, non-empty line; gives the completion count when
    // the line is a completion whose count can be read.
    std::optional<int64_t> handleLine(UpdaterUi& ui, const std::string& line, int64_t& failed);
    void dropOverlongLine(UpdaterUi& ui);

    std::string remainingData_;
    std::atomic<bool> forced_{false};
    std::atomic<bool> completed_{false};
    std::atomic<int64_t> numUpdated_{0};
    std::atomic<int64_t> numFailed_{0};
};

}  // namespace app
