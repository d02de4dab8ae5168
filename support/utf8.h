// UTF-8 well-formedness, one sequence at a time. Written here because the
// standard library has no UTF-8 check, and pulling in ICU or iconv to test
// short names, CSV lines and log text would be out of all proportion.
#pragma once

#include <cstddef>
#include <string_view>

namespace support {

// The length (1-4) of the well-formed UTF-8 sequence that starts at
// text[at], or 0 when none does there: a continuation byte, a byte that
// never starts a sequence, an overlong form, a surrogate, a value past
// U+10FFFF, or a sequence cut short by the end of text. NUL counts as a
// well-formed one-byte sequence.
inline std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;  // allowed range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace support
