// File helpers and the independent image layout reader.
#include "fixture.h"

#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace flasher::testing {

RawBytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    // Stream buffer iterators pass whitespace bytes through, which formatted reading would skip.
    return RawBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const RawBytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::array<uint8_t, 32> sha256_of(const uint8_t* data, size_t length) {
    std::array<uint8_t, 32> digest{};
    SHA256(data, length, digest.data());
    return digest;
}

// Little-endian, so the bytes 20 00 40 3F read as 0x3F400020. Access through at() throws when
// fewer than four bytes are left. The top byte is made unsigned before the shift so that it can't
// move into a sign bit.
uint32_t read32(const RawBytes& bytes, size_t at) {
    return bytes.at(at) | (bytes.at(at + 1) << 8) | (bytes.at(at + 2) << 16) |
           (static_cast<uint32_t>(bytes.at(at + 3)) << 24);
}

RawImage parse_raw_image(const RawBytes& file, size_t header_length, size_t start) {
    RawImage image{};
    image.magic = file.at(start);
    image.count = file.at(start + 1);
    size_t pos = start + header_length;
    uint8_t checksum = 0xEF;
    for (int i = 0; i < image.count; ++i) {
        RawSegment segment{read32(file, pos), pos + 8, read32(file, pos + 4)};
        // Must come before the loop below, which indexes the file without a bounds check.
        if (segment.data_offset + segment.length > file.size()) throw std::runtime_error("segment past the end");
        for (size_t k = 0; k < segment.length; ++k) checksum ^= file[segment.data_offset + k];
        image.segments.push_back(segment);
        pos = segment.data_offset + segment.length;
    }
    // The checksum ends a 16-byte block.
    image.checksum_offset = pos | 15;
    // The offset is the last position of the 16-byte block that pos falls in: 47 stays 47, while
    // 48 becomes 63. It counts from the start of the file, not from start.
    image.stored_checksum = file.at(image.checksum_offset);
    image.computed_checksum = checksum;
    return image;
}

}  // namespace flasher::testing
