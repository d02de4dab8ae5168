// hexify and the HexFormatter rendering.
#include "loader/hex.h"

namespace loader {

namespace {

// Turns bytes into hexadecimal text, high nibble first, so 0x3C gives "3c" or "3C" depending on
// the digit table passed in. hexify makes one unbroken string this way. render returns that string
// for short input and otherwise calls hexify for each half of a 16-byte line.
void appendHex(std::string& out, std::span<const uint8_t> bytes, const char* digits) {
    for (uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
}

constexpr const char* kLower = "0123456789abcdef";
constexpr const char* kUpper = "0123456789ABCDEF";

}  // namespace

std::string hexify(std::span<const uint8_t> bytes, bool uppercase) {
    std::string out;
    out.reserve(bytes.size() * 2);
    appendHex(out, bytes, uppercase ? kUpper : kLower);
    return out;
}

std::string HexFormatter::render() const {
    if (!auto_split_ || bytes_.size() <= 16) return hexify(bytes_, false);

    std::string out;
    for (size_t lineStart = 0; lineStart < bytes_.size(); lineStart += 16) {
        auto line = bytes_.subspan(lineStart, std::min<size_t>(16, bytes_.size() - lineStart));
        std::string first = hexify(line.first(std::min<size_t>(8, line.size())), false);
        std::string second = line.size() > 8 ? hexify(line.subspan(8), false) : std::string();
        // For 20 bytes the second line has 4 left: 8 digits in first, nothing in second. Padding
        // both keeps the text column aligned.
        first.resize(16, ' ');
        second.resize(16, ' ');
        out += "\n    ";
        out += first;
        out += ' ';
        out += second;
        out += " | ";
        for (uint8_t byte : line) out += (byte >= 0x20 && byte <= 0x7E) ? static_cast<char>(byte) : '.';
    }
    return out;
}

}  // namespace loader
