// Console lines and the servo update's report patterns.
#include "app/stages/zem_console.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "app/safe_text.h"
#include "app/stages/robot_console_text.h"

namespace app {

namespace {

// The report lines, tested as case-sensitive substrings of the cleaned line.
// The first five form a chain in which only the first match acts.
inline constexpr std::string_view kFirmwareVersionLine = "SysModManager: ZemFirmwareESP32 V";
inline constexpr std::string_view kApplicationVersionLine = "HWFirmwareFile: Application Version:";
inline constexpr std::string_view kCompletionLine = "service fwUpdate finished";
inline constexpr std::string_view kResultsLine = "\"hwFwStat\":{\"state\":";
inline constexpr std::string_view kTestStateLine = "testStateService";
// Tested on every line after the chain.
inline constexpr std::string_view kServiceLine = "service fwUpdate";

inline constexpr std::string_view kCountFollower = " were updated ok";
inline constexpr std::string_view kFailedFollower = " failed";
inline constexpr std::string_view kIndent = "    ";
// A version is a handful of characters; a longer tail is no version.
inline constexpr size_t kMaxVersionShown = 40;

bool contains(std::string_view line, std::string_view pattern) { return line.find(pattern) != std::string_view::npos; }

}  // namespace

namespace {

// The last space-separated word of the text read as a decimal whole number
// (white space around it and a sign allowed); nothing when it is not one.
std::optional<int64_t> lastNumber(std::string_view before) {
    const size_t space = before.rfind(' ');
    std::string_view word = space == std::string_view::npos ? before : before.substr(space + 1);
    // A number may carry white space around it and a sign.
    while (!word.empty() && (word.front() == '\t' || word.front() == '\v' || word.front() == '\f')) word.remove_prefix(1);
    while (!word.empty() && (word.back() == '\t' || word.back() == '\v' || word.back() == '\f')) word.remove_suffix(1);
    bool negative = false;
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
        negative = word.front() == '-';
        word.remove_prefix(1);
    }
    if (word.empty() || word.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;  // too large
    return negative ? -value : value;
}

}  // namespace

std::optional<int64_t> completionCount(std::string_view line) {
    return lastNumber(line.substr(0, line.find(kCountFollower)));
}

std::optional<int64_t> completionFailures(std::string_view line) {
    const size_t updated = line.find(kCountFollower);
    if (updated == std::string_view::npos) return std::nullopt;
    const std::string_view rest = line.substr(updated + kCountFollower.size());
    const size_t failed = rest.find(kFailedFollower);
    if (failed == std::string_view::npos) return std::nullopt;
    return lastNumber(rest.substr(0, failed));
}

void ZemConsole::prepareForCommand(bool forced) {
    forced_.store(forced, std::memory_order_relaxed);
    numUpdated_.store(0, std::memory_order_relaxed);
    numFailed_.store(0, std::memory_order_relaxed);
    completed_.store(false, std::memory_order_release);
}

void ZemConsole::onRx(UpdaterUi& ui, std::string_view rxData) {
    std::string text = std::move(remainingData_);
    remainingData_.clear();
    text.append(rxData);
    const size_t lastLf = text.rfind('\n');
    if (lastLf == std::string::npos) {
        remainingData_ = std::move(text);
        dropOverlongLine(ui);
        return;
    }
    remainingData_ = text.substr(lastLf + 1);
    dropOverlongLine(ui);
    text.resize(lastLf + 1);

    for (const std::string& raw : splitLines(text)) {
        // Colour sequences go as they always have; any other escape sequence
        // or control character the robot sent is removed or shown escaped.
        const std::string cleaned = safeText(removeESC(raw));
        const std::string line(stripWhitespace(cleaned));
        ui._log().info("ZEM comms: '" + line + "'");
        if (line.empty()) continue;
        int64_t failed = 0;
        if (const std::optional<int64_t> count = handleLine(ui, line, failed)) {
            numUpdated_.store(*count, std::memory_order_release);
            numFailed_.store(failed, std::memory_order_release);
            completed_.store(true, std::memory_order_release);
        }
    }
}

void ZemConsole::dropOverlongLine(UpdaterUi& ui) {
    if (remainingData_.size() <= kMaxUnfinishedLine) return;
    ui._log().warning(fmt::format("ZEM comms: dropped an unfinished line of more than {} bytes", kMaxUnfinishedLine));
    remainingData_.clear();
}

std::optional<int64_t> ZemConsole::handleLine(UpdaterUi& ui, const std::string& line, int64_t& failed) {
    std::optional<int64_t> completion;
    if (contains(line, kFirmwareVersionLine)) {
        // The firmware names itself: the version the robot now runs.
        std::string_view named = std::string_view(line).substr(line.find(kFirmwareVersionLine) +
                                                               kFirmwareVersionLine.size() - 1);
        named = named.substr(0, std::min(named.find_first_of(" \t"), kMaxVersionShown));
        ui.LogOutputBox(std::string(kIndent) + "Tovik reports firmware version " + std::string(named));
    } else if (contains(line, kApplicationVersionLine)) {
        ui.LogOutputBox(std::string(kIndent) + line);
    } else if (contains(line, kCompletionLine)) {
        if (forced_.load(std::memory_order_relaxed) && !contains(line, std::to_string(kForcedServoCount) + std::string(kCountFollower))) {
            ui.LogOutputBox("-- FEWER THAN EXPECTED SERVOS --");
        }
        completion = completionCount(line);
        // A failed servo fails the update, forced or not.
        failed = completionFailures(line).value_or(0);
        if (failed > 0) ui.LogOutputBox(std::string(kServosFailedLine));
    } else if (contains(line, kResultsLine)) {
        ui.LogOutputBox(std::string(kIndent) + "Servo firmware update results ...........");
        ui.LogOutputBox(std::string(kIndent) + line);
    } else if (contains(line, kTestStateLine)) {
        ui.LogOutputBox(std::string(kIndent) + line);
    }
    if (contains(line, kServiceLine)) ui.LogOutputBox(std::string(kIndent) + line);
    return completion;
}

}  // namespace app
