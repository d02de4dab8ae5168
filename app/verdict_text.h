// The texts of a run's verdict and of the user log that every front end (the
// window, the console mode, the station) shows and copies to the verbose log.
// The failure messages themselves are in failure_codes.h.
#pragma once

#include <string>
#include <string_view>

namespace app::verdict {

// Every line of the user log goes to the verbose log with this in front.
inline constexpr std::string_view kUserLogPrefix = "User log: ";
// The window's status box.
inline constexpr std::string_view kPassStatus = "PASS";
inline constexpr std::string_view kFailStatus = "FAIL";
// The verdict of a run that ended with a code that has no message of its own.
inline constexpr std::string_view kOtherErrorStatus = "Other Error";
// A passed run: the user-log line and the banner under the run's lines.
inline constexpr std::string_view kPassLogText = "Update Successfully Completed";
inline constexpr std::string_view kPassBanner = "===== Update Successfully Completed! =====";
// The rule under a failed run's message.
inline constexpr std::string_view kFailRule = "================";

// The verbose log's copy of one user-log line.
inline std::string userLogLine(std::string_view text) {
    std::string line(kUserLogPrefix);
    line += text;
    return line;
}

}  // namespace app::verdict
