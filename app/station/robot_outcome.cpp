// The summary table, the report line and the exit status of a station run.
#include "app/station/robot_outcome.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/failure_codes.h"
#include "app/verdict_text.h"

namespace app::station {

namespace {

std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

std::string utcTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    // gmtime_r fills the caller's own struct, where gmtime would share one static buffer between
    // threads. The result has whole seconds and takes 20 characters, so 32 bytes leave room for
    // the closing zero.
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text.data();
}

}  // namespace

std::string verdictText(const RobotOutcome& outcome) {
    // Codes between kAppOutOfDate and kUnknownRevision are shown with their number, so 4 gives
    // "FAIL 4". A code outside that range which is not a pass, such as the initial -1, becomes
    // "Other Error". An interrupted run keeps its verdict in brackets.
    std::string text = outcome.code == failure::kPass ? std::string(verdict::kPassStatus)
                       : outcome.code >= failure::kAppOutOfDate && outcome.code <= failure::kUnknownRevision
                           ? fmt::format("{} {}", verdict::kFailStatus, outcome.code)
                           : std::string(verdict::kOtherErrorStatus);
    return outcome.interrupted ? "interrupted (" + text + ")" : text;
}

std::string summaryTable(const std::vector<RobotOutcome>& outcomes) {
    using Row = std::array<std::string, 7>;
    // The header is an ordinary first row, so its titles count towards the column widths too.
    std::vector<Row> rows{{"port", "MAC", "rev", "before", "after", "verdict", "time"}};
    for (const RobotOutcome& outcome : outcomes) {
        rows.push_back({outcome.port, orDash(outcome.mac),
                        outcome.revision ? std::to_string(*outcome.revision) : "-", orDash(outcome.firmwareBefore),
                        orDash(outcome.firmwareAfter), verdictText(outcome), fmt::format("{:.1f} s", outcome.seconds)});
    }
    // Widths count bytes, not displayed characters. With ports of 12 and 7 bytes the first column
    // is 12 wide, and the title "port" gets 8 spaces of padding before the two-space gap.
    std::array<size_t, 7> widths{};
    for (const Row& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    std::string table;
    for (const Row& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            // The last column is not padded, so lines have no trailing blanks from alignment.
            line += i + 1 < row.size() ? fmt::format("{:<{}}  ", row[i], widths[i]) : row[i];
        }
        table += line + "\n";
    }
    return table;
}

std::string reportLine(const RobotOutcome& outcome) {
    // Fields that are not known become JSON null rather than an empty string, so a reader can tell
    // them apart from text. Seconds are rounded to a tenth: 61.23 becomes 612.3, then 612, then
    // 61.2. The indent of -1 in dump gives compact output, and line feeds inside strings are
    // escaped, so a failure record of several lines still fits on one report line.
    nlohmann::json record{
        {"port", outcome.port},
        {"mac", outcome.mac.empty() ? nlohmann::json() : nlohmann::json(outcome.mac)},
        {"revision", outcome.revision ? nlohmann::json(*outcome.revision) : nlohmann::json()},
        {"firmwareBefore", outcome.firmwareBefore.empty() ? nlohmann::json() : nlohmann::json(outcome.firmwareBefore)},
        {"firmwareAfter", outcome.firmwareAfter.empty() ? nlohmann::json() : nlohmann::json(outcome.firmwareAfter)},
        {"verdict", verdictText(outcome)},
        {"code", outcome.code},
        {"interrupted", outcome.interrupted},
        {"started", utcTime(outcome.started)},
        {"seconds", std::round(outcome.seconds * 10) / 10},
        {"failure", outcome.failureRecord.empty() ? nlohmann::json() : nlohmann::json(outcome.failureRecord)},
    };
    // Console text may carry bytes that are not UTF-8: they are replaced, never a reason to lose the record.
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int stationExitStatus(const std::vector<RobotOutcome>& outcomes) {
    if (outcomes.empty()) return failure::kNoTovik;
    // Zero stands for "no numbered failure yet", which works because zero itself is the pass code.
    // Codes 0, 4, -1 and 2 end with lowest at 2, and 2 is returned although other is set too;
    // codes 0 and -1 give 255.
    int lowest = 0;
    bool other = false;
    for (const RobotOutcome& outcome : outcomes) {
        if (outcome.code == failure::kPass) continue;
        if (outcome.code >= failure::kAppOutOfDate && outcome.code <= failure::kUnknownRevision) {
            lowest = lowest == 0 ? outcome.code : std::min(lowest, outcome.code);
        } else {
            other = true;
        }
    }
    if (lowest != 0) return lowest;
    return other ? 255 : 0;
}

}  // namespace app::station
