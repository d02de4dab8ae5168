// MD5 through OpenSSL's EVP interface.
#include "loader/md5.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "loader/hex.h"

namespace loader {

namespace {

// Computes MD5 digests through an OpenSSL context that the class holds as void* and this helper
// casts back. The constructor starts the digest, update adds pieces, and finish ends it, so no
// update may follow. md5 and md5Hex run that sequence over one buffer.
EVP_MD_CTX* ctx(void* context) { return static_cast<EVP_MD_CTX*>(context); }

}  // namespace

Md5::Md5() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(ctx(context_), EVP_md5(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is released here;
        // freeing null does nothing.
        EVP_MD_CTX_free(ctx(context_));
        throw std::runtime_error("MD5 is not available");
    }
}

Md5::~Md5() { EVP_MD_CTX_free(ctx(context_)); }

void Md5::update(std::span<const uint8_t> data) {
    if (!data.empty()) EVP_DigestUpdate(ctx(context_), data.data(), data.size());
}

Md5Digest Md5::finish() {
    Md5Digest digest{};
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx(context_), digest.data(), &length);
    return digest;
}

Md5Digest md5(std::span<const uint8_t> data) {
    Md5 hash;
    hash.update(data);
    return hash.finish();
}

std::string md5Hex(std::span<const uint8_t> data) {
    const Md5Digest digest = md5(data);
    return hexify(digest, false);
}

}  // namespace loader
