// The version of the link tools: romlink prints it, and the eFuse tool,
// which speaks the same link, shows the same version.
#pragma once

namespace support {

inline constexpr const char* kRomlinkVersion = "3.1";

}  // namespace support
