// The failure-code table.
#include "app/failure_codes.h"

#include <array>
#include <utility>

namespace app::failure {

namespace {

struct Entry {
    int code;
    std::string_view text;
};

// Code 1's text is followed by the user guide's address.
constexpr std::array<Entry, 11> kMessages{{
    {kAppOutOfDate, "ERROR: Application Not Up to Date, Please Look for Update on "},
    {kFlashFailed, "ERROR: Failed to Flash ESP"},
    {kComPortFailed, "ERROR: Failed to Open COM Port, Check COM port and try again"},
    {kDownloadFailed, "ERROR: Download Failed - Please check your Internet connection"},
    {kServoTimedOut, "ERROR: Timed Out During Test"},
    {kTooFewServos, "ERROR: Tovik Not Functioning Correctly, Please Check Build and Try Again"},
    {kNoTovik, "ERROR: No Tovik Detected"},
    {kMoreThanOneDevice, "ERROR: More Than One Device Detected"},
    {kFilesMissing, "ERROR: Files Have Not Downloaded Correctly"},
    {kUnknownRevision, "ERROR: Unknown ZEM hardware revision"},
    {kOtherError, "ERROR: Other Error"},
}};

}  // namespace

// kPass has no entry in the table, so code 0 would give the "Other Error" text; callers settle
// success first, as ConsoleUi::StatusBox() does.
std::string message(int code, std::string_view userGuideAddress) {
    std::string text = "\n\n";
    for (const Entry& entry : kMessages) {
        if (entry.code != code) continue;
        text += entry.text;
        if (code == kAppOutOfDate) {
            text += userGuideAddress;
        }
        return text;
    }
    // The fallback relies on kOtherError being the last entry: code 42 matches nothing and gives
    // "\n\nERROR: Other Error". A new code goes in before that entry, and the array size has to
    // grow with it.
    text += kMessages.back().text;
    return text;
}

}  // namespace app::failure
