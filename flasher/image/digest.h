// SHA-256 digests of images and ELF files (OpenSSL libcrypto).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "flasher/image/bytes.h"

namespace flasher {

inline constexpr size_t SHA256_DIGEST_LEN = 32;
using Sha256Digest = std::array<uint8_t, SHA256_DIGEST_LEN>;

Sha256Digest sha256(ByteView data);
// The SHA-256 of a file's content, read in blocks; FatalError when unreadable.
Sha256Digest sha256_of_file(const std::string& path);

// The ESP8266 version 2 image's CRC: the IEEE 802.3 CRC-32 (zlib's), then
// inverted when its top bit is set, else plus one.
uint32_t esp8266_crc32(ByteView data);

}  // namespace flasher
