// MD5 digests of flash contents, for comparing data with what the chip
// reports (OpenSSL libcrypto).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace loader {

using Md5Digest = std::array<uint8_t, 16>;

Md5Digest md5(std::span<const uint8_t> data);
// The digest as 32 lower-case hexadecimal digits.
std::string md5Hex(std::span<const uint8_t> data);

// An MD5 computed piece by piece.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void update(std::span<const uint8_t> data);
    Md5Digest finish();

private:
    void* context_;
};

}  // namespace loader
