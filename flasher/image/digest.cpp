// The SHA-256 of a file and the ESP8266 image CRC through zlib.
#include "flasher/image/digest.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "flasher/image/errors.h"

namespace flasher {

Sha256Digest sha256OfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FatalError(fmt::format("Cannot open file {}: {}", path, std::strerror(errno)));
    support::Sha256 hash;
    std::vector<char> block(1 << 16);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        hash.update(std::string_view(block.data(), static_cast<size_t>(in.gcount())));
    }
    if (in.bad()) throw FatalError(fmt::format("Cannot read file {}", path));
    return hash.finish();
}

uint32_t esp8266_crc32(ByteView data) {
    uLong crc = crc32_z(0L, Z_NULL, 0);
    crc = crc32_z(crc, data.data(), data.size());
    auto value = static_cast<uint32_t>(crc);
    if (value & 0x80000000u) return value ^ 0xFFFFFFFFu;
    return value + 1;
}

}  // namespace flasher
