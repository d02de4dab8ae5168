// The failure codes of an update run and the messages the window shows for
// them. 0 is success; 1 to 10 have a message of their own; every other
// value (the servo stage gives -1) is "Other Error".
#pragma once

#include <string>
#include <string_view>

#include "app/store/settings.h"

namespace app::failure {

inline constexpr int kPass = 0;
inline constexpr int kAppOutOfDate = 1;
inline constexpr int kFlashFailed = 2;
inline constexpr int kComPortFailed = 3;
inline constexpr int kDownloadFailed = 4;
inline constexpr int kServoTimedOut = 5;
inline constexpr int kTooFewServos = 6;
inline constexpr int kNoTovik = 7;
inline constexpr int kMoreThanOneDevice = 8;
inline constexpr int kFilesMissing = 9;
inline constexpr int kUnknownRevision = 10;
inline constexpr int kOtherError = -1;

// The message shown for a failure code, beginning with two LF characters.
// Code 1's message ends with the user guide's page on updating over USB.
std::string message(int code, std::string_view userGuideAddress = store::userGuideAddress(store::Settings{}));

}  // namespace app::failure
