// Fresh Ed25519 key pairs for tests of signed releases, made with OpenSSL
// and written as PEM files the way `openssl genpkey -algorithm ed25519` and
// `openssl pkey -pubout` write them. Link OpenSSL::Crypto.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace testing_support {

struct ReleaseKeyFiles {
    std::filesystem::path privateKey;  // "<name>.pem"
    std::filesystem::path publicKey;   // "<name>.pub.pem"
};

inline std::string pemOf(EVP_PKEY* key, bool privatePart) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    const int written = privatePart ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                                    : PEM_write_bio_PUBKEY(bio.get(), key);
    if (written != 1) throw std::runtime_error("cannot write a PEM key");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// A new key pair in folder, named `name`.
inline ReleaseKeyFiles makeReleaseKeys(const std::filesystem::path& folder, const std::string& name) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                            EVP_PKEY_free);
    if (!key) throw std::runtime_error("cannot make an Ed25519 key");
    std::filesystem::create_directories(folder);
    ReleaseKeyFiles files{folder / (name + ".pem"), folder / (name + ".pub.pem")};
    std::ofstream(files.privateKey, std::ios::binary) << pemOf(key.get(), true);
    std::ofstream(files.publicKey, std::ios::binary) << pemOf(key.get(), false);
    return files;
}

}  // namespace testing_support
