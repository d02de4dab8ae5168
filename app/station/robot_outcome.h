// What a station knows of one robot's update when its run has ended: the
// summary row's fields and the failure record, and how they are written as
// the summary table, a JSON report line and the station's exit status.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace app::station {

struct RobotOutcome {
    std::string port{};
    std::string mac{};               // empty: the probe did not read it
    std::optional<int> revision{};   // board revision 1 or 2
    std::string firmwareBefore{};    // empty: not known
    std::string firmwareAfter{};     // as the robot's console named it after the update; empty: not seen
    int code = -1;                   // the run's failure code, 0 for PASS
    bool interrupted = false;        // the station was stopped during the run
    std::chrono::system_clock::time_point started{};
    double seconds = 0;
    std::string failureRecord{};     // the run's first ERROR record, with its error's description
};

// "PASS", "FAIL 4", "Other Error", or "interrupted (FAIL 2)".
std::string verdictText(const RobotOutcome& outcome);

// One row per robot under a header, columns aligned, each line ending in LF.
std::string summaryTable(const std::vector<RobotOutcome>& outcomes);

// The robot's record as one line of JSON (no line feed):
// {"port":…,"mac":…,"revision":2,"firmwareBefore":…,"firmwareAfter":…,
//  "verdict":"PASS","code":0,"interrupted":false,"started":"2027-01-02T18:40:00Z",
//  "seconds":61.2,"failure":null | "the ERROR record"}
std::string reportLine(const RobotOutcome& outcome);

// 0 when every robot passed; otherwise the lowest failure code seen (1-10),
// 255 when every failure was "Other Error". No robot at all: 7.
int stationExitStatus(const std::vector<RobotOutcome>& outcomes);

}  // namespace app::station
