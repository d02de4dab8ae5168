// SHA-256 digests of firmware files, and the "sha256" text of a manifest's
// file entry.
//
// A manifest may give each file entry a "sha256" member: the file's SHA-256
// digest as 64 hexadecimal digits (upper or lower case; kept in lower case).
// The digests are computed by support/digest.h (OpenSSL's libcrypto).
//
//     if (auto digest = app::store::parseSha256Text(text)) ...
//     const std::string actual = app::store::sha256Hex(body);
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/errors.h"

namespace app::store {

inline constexpr std::size_t kSha256HexDigits = 64;

// A file whose digest could not be computed (missing, not a regular file,
// unreadable or too large); the message names the file.
class DigestError : public support::ToolError {
public:
    using ToolError::ToolError;
    std::string_view kind() const override { return "Digest error"; }
};

// The digest in lower case, or nothing when text is not exactly 64
// hexadecimal digits.
std::optional<std::string> parseSha256Text(std::string_view text);

// The SHA-256 digest of bytes, as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// The digest of a regular file of at most maxBytes bytes, read in pieces.
// Throws DigestError naming the file when it is missing, is not a regular
// file, cannot be read or is larger.
std::string sha256HexOfFile(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace app::store
