// Padding and hexadecimal text of byte strings.
#include "flasher/image/bytes.h"

namespace flasher {

Bytes pad_to(Bytes data, size_t alignment, uint8_t pad_character) {
    if (alignment == 0) return data;
    size_t remainder = data.size() % alignment;
    if (remainder != 0) data.resize(data.size() + alignment - remainder, pad_character);
    return data;
}

std::string hex_digits(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xF]);
    }
    return text;
}

}  // namespace flasher
