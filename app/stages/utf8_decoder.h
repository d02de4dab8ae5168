// Turning the bytes a serial console sends into UTF-8 text: every invalid
// sequence becomes U+FFFD (one for each maximal ill-formed part, as decoders
// with replacement do), and a character whose bytes are split between two
// reads is kept back and completed by the next read instead of being
// replaced.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace app {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

class Utf8Decoder {
public:
    // The text of the bytes; an incomplete character at their end is held
    // for the next call.
    std::string decode(std::span<const unsigned char> bytes);
    // The held bytes as U+FFFD (the line ended without completing them).
    std::string finish();
    void reset() { pending_.clear(); }

private:
    std::string pending_;
};

// Decodes the bytes by themselves, with nothing held back.
std::string decodeUtf8(std::string_view bytes);

}  // namespace app
