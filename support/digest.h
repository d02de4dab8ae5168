// Message digests (MD5 and SHA-256, through OpenSSL's libcrypto) and the
// hexadecimal text of byte strings: the one place every tool computes and
// writes digests.
//
//     support::Md5Digest digest = support::md5(bytes);
//     std::string text = support::hexDigits(digest);        // "d41d8cd98f00b204e9800998ecf8427e"
//     support::Sha256 hash;                                  // piece by piece
//     hash.update(block);
//     support::Sha256Digest whole = hash.finish();
//
// The simulated chip and robot compute their digests on their own on
// purpose: they check the tools' digests, and must not share their faults.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace support {

inline constexpr size_t kMd5Length = 16;
inline constexpr size_t kSha256Length = 32;

using Md5Digest = std::array<uint8_t, kMd5Length>;
using Sha256Digest = std::array<uint8_t, kSha256Length>;

enum class DigestAlgorithm { md5, sha256 };

// A digest computed piece by piece. std::runtime_error when libcrypto
// cannot provide the algorithm (a broken installation).
template <DigestAlgorithm algorithm>
class Digest {
public:
    using Value = std::array<uint8_t, algorithm == DigestAlgorithm::md5 ? kMd5Length : kSha256Length>;

    Digest();
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void update(std::span<const uint8_t> data);
    void update(std::string_view data);
    // The digest of everything given so far; the object is spent afterwards.
    Value finish();

private:
    void* context_;
};

using Md5 = Digest<DigestAlgorithm::md5>;
using Sha256 = Digest<DigestAlgorithm::sha256>;

Md5Digest md5(std::span<const uint8_t> data);
Md5Digest md5(std::string_view data);
Sha256Digest sha256(std::span<const uint8_t> data);

// Two hexadecimal digits per byte, no separators; lower case unless asked.
std::string hexDigits(std::span<const uint8_t> bytes, bool uppercase = false);
std::string hexDigits(std::string_view bytes, bool uppercase = false);

}  // namespace support
