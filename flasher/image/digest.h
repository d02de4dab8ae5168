// SHA-256 digests of ELF files and the ESP8266 image's CRC. The digest of
// bytes in memory is support::sha256 (support/digest.h).
#pragma once

#include <cstdint>
#include <string>

#include "flasher/image/bytes.h"
#include "support/digest.h"

namespace flasher {

inline constexpr size_t SHA256_DIGEST_LEN = support::kSha256Length;
using support::Sha256Digest;
using support::sha256;

// The SHA-256 of a file's content, read in blocks; FatalError when unreadable.
Sha256Digest sha256OfFile(const std::string& path);

// The ESP8266 version 2 image's CRC: the IEEE 802.3 CRC-32 (zlib's), then
// inverted when its top bit is set, else plus one.
uint32_t esp8266_crc32(ByteView data);

}  // namespace flasher
