// Text from outside (the robot's console, a tool's output) made safe to
// show: no terminal control or escape sequence reaches a terminal or the
// window. Escape sequences (CSI such as clear-screen and cursor reports, OSC
// such as title changes, the string controls DCS, SOS, PM and APC, and the
// two-character escapes) are removed whole; every other control character
// is shown escaped as "\xNN" (C0 and DEL) or "\u00NN" (C1), so that what a
// console sent stays visible without acting. Tabs are kept, and line feeds
// and carriage returns where the caller says so.
#pragma once

#include <string>
#include <string_view>

namespace app {

struct SafeTextOptions {
    bool keepLineBreaks = false;  // LF and CR stay (a sink's own line ends)
};

std::string safeText(std::string_view text, SafeTextOptions options = {});

}  // namespace app
