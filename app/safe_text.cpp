// Removing escape sequences and escaping control characters.
#include "app/safe_text.h"

#include <fmt/format.h>

namespace app {

namespace {

constexpr char kEsc = '\x1B';
constexpr char kBel = '\x07';

unsigned char byteAt(std::string_view text, size_t at) { return static_cast<unsigned char>(text[at]); }

// A C1 control in its UTF-8 form (U+0080 to U+009F: C2 80 to C2 9F).
bool isC1(std::string_view text, size_t at) {
    return at + 1 < text.size() && byteAt(text, at) == 0xC2 && byteAt(text, at + 1) >= 0x80 &&
           byteAt(text, at + 1) <= 0x9F;
}

// The index after a control sequence's parameters and final byte (CSI):
// bytes 0x20-0x3F, then one final byte 0x40-0x7E. A sequence cut off by the
// end of the text, or broken by another byte, ends there.
size_t afterCsi(std::string_view text, size_t at) {
    while (at < text.size()) {
        const unsigned char c = byteAt(text, at);
        if (c >= 0x40 && c <= 0x7E) return at + 1;
        if (c < 0x20 || c > 0x3F) return at;
        ++at;
    }
    return at;
}

// The index after a string control (OSC, DCS, SOS, PM, APC): up to BEL,
// ESC \ or the C1 string terminator, or the end of the text.
size_t afterString(std::string_view text, size_t at) {
    while (at < text.size()) {
        if (text[at] == kBel) return at + 1;
        if (text[at] == kEsc && at + 1 < text.size() && text[at + 1] == '\\') return at + 2;
        if (isC1(text, at) && byteAt(text, at + 1) == 0x9C) return at + 2;
        ++at;
    }
    return at;
}

// The index after the escape sequence that starts with the ESC at `at`.
size_t afterEscape(std::string_view text, size_t at) {
    size_t next = at + 1;
    if (next >= text.size()) return next;
    const char kind = text[next];
    if (kind == '[') return afterCsi(text, next + 1);
    if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') return afterString(text, next + 1);
    // Intermediate bytes, then one final byte.
    while (next < text.size() && byteAt(text, next) >= 0x20 && byteAt(text, next) <= 0x2F) ++next;
    if (next < text.size() && byteAt(text, next) >= 0x30 && byteAt(text, next) <= 0x7E) ++next;
    return next;
}

}  // namespace

std::string safeText(std::string_view text, SafeTextOptions options) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        const unsigned char byte = byteAt(text, at);
        if (c == kEsc) {
            at = afterEscape(text, at);
        } else if (isC1(text, at)) {
            const unsigned char code = byteAt(text, at + 1);
            if (code == 0x9B) {
                at = afterCsi(text, at + 2);
            } else if (code == 0x90 || code == 0x98 || code == 0x9D || code == 0x9E || code == 0x9F) {
                at = afterString(text, at + 2);
            } else {
                out += fmt::format("\\u{:04x}", code);
                at += 2;
            }
        } else if (c == '\t' || ((c == '\n' || c == '\r') && options.keepLineBreaks)) {
            out += c;
            ++at;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\x{:02x}", byte);
            ++at;
        } else {
            out += c;
            ++at;
        }
    }
    return out;
}

}  // namespace app
