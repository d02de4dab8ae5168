// A reference CRC-8 for the tests, computed differently from the simulator's:
// most significant bit first with the unreflected polynomial 0x31 over
// bit-reversed bytes, and the result reversed. That equals the reflected
// polynomial 0x8C form (initial value 0, no final XOR) the ESP32 keeps next
// to its MAC, without sharing a line of code with it.
#pragma once

#include <cstdint>
#include <span>

namespace sim::test {

inline uint8_t reverseBits(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = uint8_t(r | ((b >> i) & 1) << (7 - i));
    return r;
}

inline uint8_t referenceCrc8(std::span<const uint8_t> data) {
    uint8_t crc = 0;
    for (uint8_t byte : data) {
        crc ^= reverseBits(byte);
        for (int i = 0; i < 8; ++i) crc = (crc & 0x80) ? uint8_t((crc << 1) ^ 0x31) : uint8_t(crc << 1);
    }
    return reverseBits(crc);
}

}  // namespace sim::test
