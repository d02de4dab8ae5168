// MD5 through OpenSSL's libcrypto.
#include "parttool/md5.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace parttable {

namespace {
// Fetched once: an implicit fetch on every digest costs more than hashing a
// whole table.
const EVP_MD* md5Algorithm() {
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return algorithm;
}
}  // namespace

std::string md5Digest(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const EVP_MD* algorithm = md5Algorithm();
    if (algorithm == nullptr || EVP_Digest(data.data(), data.size(), digest, &length, algorithm, nullptr) != 1 ||
        length != 16) {
        throw std::runtime_error("MD5 digest is not available from libcrypto");
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace parttable
