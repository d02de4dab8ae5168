// Byte-string literals for messages.
#include "support/bytes_repr.h"

#include <fmt/format.h>

namespace support {

std::string bytesRepr(std::string_view bytes) {
    // With both kinds of quote present the single quote stays the delimiter and is escaped: the
    // two bytes '" come out as b'\'"'.
    const bool useDouble = bytes.find('\'') != std::string_view::npos && bytes.find('"') == std::string_view::npos;
    const char quote = useDouble ? '"' : '\'';
    std::string out = "b";
    out += quote;
    for (const char ch : bytes) {
        // Where char is signed, byte 0xEB would compare as negative; unsigned it is 235, fails the
        // printable range and ends as \xeb.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == static_cast<unsigned char>(quote)) {
            out += '\\';
            out += ch;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            out += fmt::format("\\x{:02x}", c);
        }
    }
    out += quote;
    return out;
}

}  // namespace support
