// The HexFormatter rendering.
#include "loader/hex.h"

#include "support/digest.h"

namespace loader {

std::string HexFormatter::render() const {
    if (!auto_split_ || bytes_.size() <= 16) return support::hexDigits(bytes_, false);

    std::string out;
    for (size_t lineStart = 0; lineStart < bytes_.size(); lineStart += 16) {
        auto line = bytes_.subspan(lineStart, std::min<size_t>(16, bytes_.size() - lineStart));
        std::string first = support::hexDigits(line.first(std::min<size_t>(8, line.size())), false);
        std::string second = line.size() > 8 ? support::hexDigits(line.subspan(8), false) : std::string();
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
