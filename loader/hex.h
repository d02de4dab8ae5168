// Byte strings as hexadecimal trace text (HexFormatter); the plain digits
// of a byte string are support::hexDigits (support/digest.h).
//
// A HexFormatter only remembers its bytes; the text is produced when fmt
// formats it, so a trace call costs nothing while tracing is off.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <fmt/format.h>

namespace loader {

class HexFormatter {
public:
    explicit HexFormatter(std::span<const uint8_t> bytes, bool auto_split = true)
        : bytes_(bytes), auto_split_(auto_split) {}

    // More than 16 bytes with auto_split: one indented line per 16 bytes,
    // "    <8 bytes hex, padded to 16> <rest, padded to 16> | <text>", each
    // line preceded by a line break. Otherwise plain lower-case hex.
    std::string render() const;

private:
    std::span<const uint8_t> bytes_;
    bool auto_split_;
};

}  // namespace loader

template <>
struct fmt::formatter<loader::HexFormatter> : fmt::formatter<std::string> {
    template <class FormatContext>
    auto format(const loader::HexFormatter& hex, FormatContext& ctx) const {
        return fmt::formatter<std::string>::format(hex.render(), ctx);
    }
};
