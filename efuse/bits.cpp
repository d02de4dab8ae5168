// Runs of bits in a block of eFuse words (see bits.h).
#include "efuse/bits.h"

#include <stdexcept>

namespace efuse {

// Copies runs of bits between a block's 32-bit words and packed bytes, and converts such bytes to
// and from numbers with the lowest byte first. getBits and setBits move one bit at a time, so a
// run may start at any bit and cross word boundaries.
std::vector<uint8_t> getBits(std::span<const uint32_t> words, unsigned first, unsigned width) {
    if (first + width > words.size() * 32) throw std::logic_error("bit run outside the block");
    std::vector<uint8_t> bytes((width + 7) / 8, 0);
    for (unsigned i = 0; i < width; ++i) {
        const unsigned n = first + i;
        if ((words[n / 32] >> (n % 32)) & 1u) bytes[i / 8] = uint8_t(bytes[i / 8] | (1u << (i % 8)));
    }
    return bytes;
}

void setBits(std::span<uint32_t> words, unsigned first, unsigned width, std::span<const uint8_t> bytes) {
    if (first + width > words.size() * 32) throw std::logic_error("bit run outside the block");
    for (unsigned i = 0; i < width; ++i) {
        const unsigned n = first + i;
        // Bits past the end of a short `bytes` count as 0, so they are cleared in the run, not
        // left as they were.
        const bool set = i / 8 < bytes.size() && ((bytes[i / 8] >> (i % 8)) & 1u);
        const uint32_t mask = 1u << (n % 32);
        words[n / 32] = set ? (words[n / 32] | mask) : (words[n / 32] & ~mask);
    }
}

uint64_t toNumber(std::span<const uint8_t> bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes.size() && i < 8; ++i) value |= uint64_t(bytes[i]) << (8 * i);
    return value;
}

std::vector<uint8_t> fromNumber(uint64_t value, unsigned width) {
    // The byte count rounds up: 12 bits take 2 bytes, and 0xABC becomes BC 0A.
    std::vector<uint8_t> bytes((width + 7) / 8, 0);
    for (size_t i = 0; i < bytes.size() && i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
    return bytes;
}

}  // namespace efuse
