// SHA-256 through OpenSSL's EVP digest interface.
#include "app/store/file_digest.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>
#include <system_error>

#include <fmt/format.h>

namespace app::store {

namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

DigestContext startDigest() {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw DigestError("The SHA-256 digest cannot be started");
    return context;
}

void addToDigest(EVP_MD_CTX* context, const char* data, std::size_t size) {
    if (EVP_DigestUpdate(context, data, size) != 1) throw DigestError("The SHA-256 digest cannot be computed");
}

std::string finishDigest(EVP_MD_CTX* context) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1 || length * 2 != kSha256HexDigits)
        throw DigestError("The SHA-256 digest cannot be computed");
    std::string hex;
    hex.reserve(kSha256HexDigits);
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

}  // namespace

std::optional<std::string> parseSha256Text(std::string_view text) {
    if (text.size() != kSha256HexDigits) return std::nullopt;
    std::string digest;
    digest.reserve(kSha256HexDigits);
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digest += c;
        } else if (c >= 'a' && c <= 'f') {
            digest += c;
        } else if (c >= 'A' && c <= 'F') {
            digest += static_cast<char>(c - 'A' + 'a');
        } else {
            return std::nullopt;
        }
    }
    return digest;
}

std::string sha256Hex(std::string_view bytes) {
    const DigestContext context = startDigest();
    addToDigest(context.get(), bytes.data(), bytes.size());
    return finishDigest(context.get());
}

std::string sha256HexOfFile(const std::filesystem::path& path, std::size_t maxBytes) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw DigestError(fmt::format("{} is not a regular file", path.string()));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DigestError(fmt::format("{} cannot be read", path.string()));

    const DigestContext context = startDigest();
    std::array<char, 64 * 1024> piece{};
    std::size_t total = 0;
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        total += got;
        if (total > maxBytes) throw DigestError(fmt::format("{} is larger than {} bytes", path.string(), maxBytes));
        addToDigest(context.get(), piece.data(), got);
    }
    if (in.bad()) throw DigestError(fmt::format("{} cannot be read", path.string()));
    return finishDigest(context.get());
}

}  // namespace app::store
