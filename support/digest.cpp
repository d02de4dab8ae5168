// MD5 and SHA-256 through OpenSSL's EVP interface, and hexadecimal digits.
#include "support/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace support {

namespace {

// Fetched once: an implicit fetch on every digest costs more than hashing a
// partition table.
const EVP_MD* algorithmOf(DigestAlgorithm algorithm) {
    // Function-local statics are initialised once, even when threads race here. The fetched
    // algorithms are never freed and serve every later digest; a failed fetch stays null, which
    // the constructor checks for.
    static EVP_MD* const md5Algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);
    static EVP_MD* const sha256Algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return algorithm == DigestAlgorithm::md5 ? md5Algorithm : sha256Algorithm;
}

const char* nameOf(DigestAlgorithm algorithm) { return algorithm == DigestAlgorithm::md5 ? "MD5" : "SHA-256"; }

// The header keeps the context as void* and so needs no OpenSSL include; the type comes back only
// here.
EVP_MD_CTX* ctx(void* context) { return static_cast<EVP_MD_CTX*>(context); }

// The result is a view into text, not a copy, so the characters must outlive it.
std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

template <DigestAlgorithm algorithm>
Digest<algorithm>::Digest() : context_(EVP_MD_CTX_new()) {
    const EVP_MD* md = algorithmOf(algorithm);
    if (context_ == nullptr || md == nullptr || EVP_DigestInit_ex(ctx(context_), md, nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here.
        // EVP_MD_CTX_free accepts null, which covers a failed allocation.
        EVP_MD_CTX_free(ctx(context_));
        throw std::runtime_error(std::string(nameOf(algorithm)) + " digest is not available from libcrypto");
    }
}

template <DigestAlgorithm algorithm>
Digest<algorithm>::~Digest() {
    EVP_MD_CTX_free(ctx(context_));
}

template <DigestAlgorithm algorithm>
void Digest<algorithm>::update(std::span<const uint8_t> data) {
    // An empty span may carry a null pointer; skipping it leaves the digest unchanged.
    if (!data.empty() && EVP_DigestUpdate(ctx(context_), data.data(), data.size()) != 1) {
        throw std::runtime_error(std::string(nameOf(algorithm)) + " computation failed");
    }
}

template <DigestAlgorithm algorithm>
void Digest<algorithm>::update(std::string_view data) {
    update(bytesOf(data));
}

template <DigestAlgorithm algorithm>
typename Digest<algorithm>::Value Digest<algorithm>::finish() {
    Value digest{};
    unsigned length = 0;
    // The length libcrypto reports must match the array: 16 bytes for MD5, 32 for SHA-256.
    if (EVP_DigestFinal_ex(ctx(context_), digest.data(), &length) != 1 || length != digest.size()) {
        throw std::runtime_error(std::string(nameOf(algorithm)) + " computation failed");
    }
    return digest;
}

// The member definitions are visible only in this source file, so other files link against these
// two instantiations. A further algorithm needs its own line here, and its own case in
// algorithmOf, nameOf and Value, which treat whatever is not MD5 as SHA-256.
template class Digest<DigestAlgorithm::md5>;
template class Digest<DigestAlgorithm::sha256>;

Md5Digest md5(std::span<const uint8_t> data) {
    Md5 hash;
    hash.update(data);
    return hash.finish();
}

Md5Digest md5(std::string_view data) { return md5(bytesOf(data)); }

Sha256Digest sha256(std::span<const uint8_t> data) {
    Sha256 hash;
    hash.update(data);
    return hash.finish();
}

std::string hexDigits(std::span<const uint8_t> bytes, bool uppercase) {
    const char* digits = uppercase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        // High half first, and leading zeros stay: 0x0A gives "0a", 0xEB gives "eb".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xF]);
    }
    return text;
}

std::string hexDigits(std::string_view bytes, bool uppercase) { return hexDigits(bytesOf(bytes), uppercase); }

}  // namespace support
