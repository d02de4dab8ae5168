// Text handling for the robot's console lines: removing terminal colour
// sequences, splitting at every Unicode line break, and trimming Unicode
// white space. All of it works on UTF-8 text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

// Removes every colour sequence: ESC (0x1B), then any run of characters other
// than "m", then "m" (the pattern "\x1b[^m]*m"). An ESC with no "m" after it
// stays.
std::string removeESC(std::string_view line);

// The lines of the text, split at LF, CR, CR LF, VT, FF, FS, GS, RS, NEL
// (U+0085), LINE SEPARATOR (U+2028) and PARAGRAPH SEPARATOR (U+2029); the
// breaks are not part of the lines, and a break at the very end opens no
// further line.
std::vector<std::string> splitLines(std::string_view text);

// The text without white space at either end (ASCII white space, the
// separators FS to US, NEL, no-break space and the Unicode spaces).
std::string_view stripWhitespace(std::string_view text);

}  // namespace app
