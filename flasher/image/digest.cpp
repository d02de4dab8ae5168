// SHA-256 through OpenSSL and the ESP8266 image CRC through zlib.
#include "flasher/image/digest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "flasher/image/errors.h"

namespace flasher {

Sha256Digest sha256(ByteView data) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("SHA-256 computation failed");
    }
    return digest;
}

Sha256Digest sha256_of_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FatalError(fmt::format("Cannot open file {}: {}", path, std::strerror(errno)));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 computation failed");
    }
    std::vector<char> block(1 << 16);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) throw FatalError(fmt::format("Cannot read file {}", path));
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    return digest;
}

uint32_t esp8266_crc32(ByteView data) {
    uLong crc = crc32_z(0L, Z_NULL, 0);
    crc = crc32_z(crc, data.data(), data.size());
    auto value = static_cast<uint32_t>(crc);
    if (value & 0x80000000u) return value ^ 0xFFFFFFFFu;
    return value + 1;
}

}  // namespace flasher
