// Cleaning up console text.
#include "app/stages/robot_console_text.h"

#include <array>

namespace app {

namespace {

// Line breaks longer than one byte, in their UTF-8 form.
constexpr std::array<std::string_view, 3> kWideLineBreaks{"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};

// White space beyond ASCII, in UTF-8: NEL, NO-BREAK SPACE, OGHAM SPACE MARK,
// EN QUAD to HAIR SPACE, LINE and PARAGRAPH SEPARATOR, NARROW NO-BREAK SPACE,
// MEDIUM MATHEMATICAL SPACE, IDEOGRAPHIC SPACE.
constexpr std::array<std::string_view, 19> kWideSpaces{
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool isAsciiLineBreak(char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f' || (c >= '\x1C' && c <= '\x1E'); }

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || isAsciiLineBreak(c) || c == '\x1F'; }

// The length of the white space character that text starts (or ends) with; 0 if none.
size_t spaceAtFront(std::string_view text) {
    if (text.empty()) return 0;
    if (isAsciiSpace(text.front())) return 1;
    for (std::string_view space : kWideSpaces) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

size_t spaceAtBack(std::string_view text) {
    if (text.empty()) return 0;
    if (isAsciiSpace(text.back())) return 1;
    for (std::string_view space : kWideSpaces) {
        if (text.ends_with(space)) return space.size();
    }
    return 0;
}

}  // namespace

std::string removeESC(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    size_t at = 0;
    while (at < line.size()) {
        const size_t esc = line.find('\x1B', at);
        if (esc == std::string_view::npos) break;
        const size_t m = line.find('m', esc + 1);
        if (m == std::string_view::npos) break;  // no later ESC can match either
        out.append(line.substr(at, esc - at));
        at = m + 1;
    }
    out.append(line.substr(at));
    return out;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t breakLength = 0;
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            breakLength = 2;
        } else if (isAsciiLineBreak(text[i])) {
            breakLength = 1;
        } else {
            for (std::string_view wide : kWideLineBreaks) {
                if (text.substr(i).starts_with(wide)) breakLength = wide.size();
            }
        }
        if (breakLength == 0) {
            ++i;
            continue;
        }
        lines.emplace_back(text.substr(start, i - start));
        i += breakLength;
        start = i;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::string_view stripWhitespace(std::string_view text) {
    while (const size_t n = spaceAtFront(text)) text.remove_prefix(n);
    while (const size_t n = spaceAtBack(text)) text.remove_suffix(n);
    return text;
}

}  // namespace app
