// SHA-256 of firmware files through the shared digest helper.
#include "app/store/file_digest.h"

#include <array>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "support/digest.h"

namespace app::store {

std::optional<std::string> parseSha256Text(std::string_view text) {
    if (text.size() != kSha256HexDigits) return std::nullopt;
    std::string digest;
    digest.reserve(kSha256HexDigits);
    for (const char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
            digest += c;
        } else if (c >= 'A' && c <= 'F') {
            // Folding the case lets two digests be compared as plain strings: 'B' is 1 past 'A'
            // and becomes 'b'.
            digest += static_cast<char>(c - 'A' + 'a');
        } else {
            return std::nullopt;
        }
    }
    return digest;
}

std::string sha256Hex(std::string_view bytes) {
    support::Sha256 hash;
    hash.update(bytes);
    return support::hexDigits(hash.finish());
}

std::string sha256HexOfFile(const std::filesystem::path& path, std::size_t maxBytes) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw DigestError(fmt::format("{} is not a regular file", path.string()));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DigestError(fmt::format("{} cannot be read", path.string()));

    support::Sha256 hash;
    std::array<char, 64 * 1024> piece{};
    std::size_t total = 0;
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // The last read usually comes up short and sets the fail bit, yet gcount still tells how
        // many bytes arrived; they are hashed before the loop ends.
        const auto got = static_cast<std::size_t>(in.gcount());
        total += got;
        // Counting what was read, not asking for the size beforehand, holds the limit even for a
        // file that grows meanwhile; exactly maxBytes passes.
        if (total > maxBytes) throw DigestError(fmt::format("{} is larger than {} bytes", path.string(), maxBytes));
        hash.update(std::string_view(piece.data(), got));
    }
    // Reaching the end of the file also stops the loop; the bad bit marks a read error, after
    // which the digest would cover only part of the file.
    if (in.bad()) throw DigestError(fmt::format("{} cannot be read", path.string()));
    return support::hexDigits(hash.finish());
}

}  // namespace app::store
