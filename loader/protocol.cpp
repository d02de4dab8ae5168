// Checksum, time-out scaling and packet assembly.
#include "loader/protocol.h"

#include <algorithm>

namespace loader {

// Builds the bytes of a request and the numbers that go with it. This XOR can be continued over
// several pieces by passing the previous result as state. packWords lays out arguments through
// appendWord, low byte first, and buildRequest puts the header before them, with chk supplied by
// the caller.
uint8_t checksum(std::span<const uint8_t> data, uint8_t state) {
    for (uint8_t byte : data) state ^= byte;
    return state;
}

// At 40 seconds per MB, 100,000 bytes give 4 seconds; at 8 they give 0.8, which is raised to 3.
double timeout_per_mb(double seconds_per_mb, double size_bytes) {
    double result = seconds_per_mb * (size_bytes / 1e6);
    return std::max(result, DEFAULT_TIMEOUT);
}

void appendWord(std::vector<uint8_t>& out, uint32_t word) {
    out.push_back(static_cast<uint8_t>(word));
    out.push_back(static_cast<uint8_t>(word >> 8));
    out.push_back(static_cast<uint8_t>(word >> 16));
    out.push_back(static_cast<uint8_t>(word >> 24));
}

std::vector<uint8_t> packWords(std::initializer_list<uint32_t> words) {
    return packWords(std::span<const uint32_t>(words.begin(), words.size()));
}

std::vector<uint8_t> packWords(std::span<const uint32_t> words) {
    std::vector<uint8_t> out;
    out.reserve(words.size() * 4);
    for (uint32_t word : words) appendWord(out, word);
    return out;
}

// Needs four bytes from offset on; nothing here checks that. The casts keep the top byte from
// being shifted into a signed int's sign bit.
uint32_t readWord(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

std::vector<uint8_t> buildRequest(uint8_t op, std::span<const uint8_t> data, uint32_t chk) {
    std::vector<uint8_t> packet;
    packet.reserve(PACKET_HEADER_LENGTH + data.size());
    packet.push_back(DIRECTION_REQUEST);
    packet.push_back(op);
    packet.push_back(static_cast<uint8_t>(data.size()));
    packet.push_back(static_cast<uint8_t>(data.size() >> 8));
    appendWord(packet, chk);
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
}

}  // namespace loader
