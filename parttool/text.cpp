// Text helpers: trimming, UTF-8 checks, byte-string and hex rendering.
#include "parttool/text.h"

#include <fmt/format.h>

#include "support/utf8.h"

namespace parttable {

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::size_t> firstInvalidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = support::utf8SequenceLength(text, at);
        // A length of 0 marks a malformed sequence, so its start is the answer; returning here
        // also keeps the loop from standing still.
        if (length == 0) return at;
        at += length;
    }
    return std::nullopt;
}

std::size_t utf8PrefixLength(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    // The text is longer than limit here, so text[limit] exists. It is the first byte left out:
    // when it continues a character, that character is dropped whole. For "aé" (61 C3 A9) and
    // limit 2, byte 2 is A9, cut moves to 1 and the result is 1.
    std::size_t cut = limit;
    // Step back over continuation bytes to the start of the character that
    // the limit splits.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test,
        // escaping UTF-8 text.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string hex(int64_t value) { return fmt::format("{:#x}", value); }

}  // namespace parttable
