// The updater's own version: shown in its window and compared with the
// lowest updater version a firmware release allows.
#pragma once

#include <string_view>

namespace app {

inline constexpr std::string_view OTC_UPDATER_VERSION = "1.1.7";

}  // namespace app
