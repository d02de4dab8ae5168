// Certificate authority and server certificates made with OpenSSL's libcrypto.
#include "sim/release_server/certificate_authority.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sim {

namespace {

// Makes keys and X.509 certificates with libcrypto and hands them out as PEM text. The constructor
// signs a certificate with its own new key, and issueLoopbackServer uses that key and certificate
// to sign one for another new key. Both paths work in the same order: create the certificate, name
// the issuer, add extensions, then sign, because the signature covers everything set before it.
// The OpenSSL objects sit in unique_ptrs, so a throw from fail or check halfway through still
// frees them.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ExtensionDeleter {
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using Certificate = std::unique_ptr<X509, X509Deleter>;

// Reports the oldest queued OpenSSL error, then empties the thread's queue so that a later failure
// does not show a stale reason. With nothing queued the text stays "unknown reason".
[[noreturn]] void fail(const std::string& step) {
    const unsigned long code = ERR_get_error();
    char reason[256] = "unknown reason";
    if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    throw CertificateError("Cannot " + step + ": " + reason);
}

// The OpenSSL calls passed here give zero or less on failure. Success is not always 1: X509_sign
// returns the signature's size, so the test is for any positive value.
void check(int result, const std::string& step) {
    if (result <= 0) fail(step);
}

Pkey newKey() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) fail("make a P-256 key");
    return key;
}

// value is in OpenSSL's configuration syntax, where a leading "critical," marks the extension
// critical. The context supplies the two certificates that the key identifiers are derived from,
// so the subject's public key must be set before this is called.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtensionDeleter> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    if (!extension) fail(std::string("make the certificate extension ") + value);
    // X509_add_ext stores a copy, so the local extension is still ours to free; -1 appends it at
    // the end.
    check(X509_add_ext(certificate, extension.get(), -1), "add a certificate extension");
}

// A certificate for key's public half with a random serial number, named
// commonName, valid from an hour ago for two days; not yet signed.
Certificate newCertificate(EVP_PKEY* key, const std::string& commonName) {
    Certificate certificate(X509_new());
    if (!certificate) fail("make a certificate");
    check(X509_set_version(certificate.get(), X509_VERSION_3), "set the certificate version");

    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
    if (!serial) fail("make a serial number");
    check(BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "make a serial number");
    // Writes into the certificate's own serial number field, so there is nothing further to attach
    // or free.
    if (BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) == nullptr)
        fail("set the serial number");

    // Both offsets are seconds from now. The start in the past keeps the certificate valid for a
    // peer whose clock runs slightly behind.
    if (X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 2 * 24 * 3600) == nullptr) {
        fail("set the validity");
    }
    check(X509_set_pubkey(certificate.get(), key), "set the public key");
    // This pointer belongs to the certificate: the entry is added in place and the name must not
    // be freed here.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0),
          "set the certificate's name");
    return certificate;
}

std::string toPem(const std::function<int(BIO*)>& write, const std::string& what) {
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!bio) fail("make a memory buffer");
    check(write(bio.get()), "write the " + what + " as PEM");
    char* data = nullptr;
    // data points into the BIO's own buffer, which goes away with bio, so the text is copied into
    // the returned string.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string certificateToPem(X509* certificate) {
    return toPem([certificate](BIO* bio) { return PEM_write_bio_X509(bio, certificate); }, "certificate");
}

// The null cipher leaves the private key unencrypted in the PEM text.
std::string keyToPem(EVP_PKEY* key) {
    return toPem([key](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); },
                 "private key");
}

}  // namespace

// The certificate is kept beside its PEM form because issuing needs the object, while
// certificatePem() returns a reference to the stored text, valid as long as the authority lives.
struct CertificateAuthority::Keys {
    Pkey key;
    Certificate certificate;
    std::string certificatePem;
};

CertificateAuthority::CertificateAuthority(const std::string& commonName) : keys_(std::make_unique<Keys>()) {
    keys_->key = newKey();
    keys_->certificate = newCertificate(keys_->key.get(), commonName);
    X509* certificate = keys_->certificate.get();
    // Issuer and subject are the same name, and the signature below uses the certificate's own
    // key: that makes it self-signed.
    check(X509_set_issuer_name(certificate, X509_get_subject_name(certificate)), "set the issuer");
    addExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Must come before the authority key identifier, which is copied from the issuer's subject key
    // identifier, and here the issuer is this same certificate.
    addExtension(certificate, certificate, NID_subject_key_identifier, "hash");
    addExtension(certificate, certificate, NID_authority_key_identifier, "keyid:always");
    check(X509_sign(certificate, keys_->key.get(), EVP_sha256()), "sign the CA certificate");
    keys_->certificatePem = certificateToPem(certificate);
}

CertificateAuthority::~CertificateAuthority() = default;

const std::string& CertificateAuthority::certificatePem() const { return keys_->certificatePem; }

// Leaves the authority unchanged, so it can be called repeatedly; the new private key survives
// only in the returned PEM.
PemIdentity CertificateAuthority::issueLoopbackServer() const {
    Pkey key = newKey();
    Certificate certificate = newCertificate(key.get(), "localhost");
    X509* issuer = keys_->certificate.get();
    // Verifiers find the issuing CA by this name, so it has to equal the CA's subject.
    check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer)), "set the issuer");
    addExtension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), issuer, NID_key_usage, "critical,digitalSignature");
    addExtension(certificate.get(), issuer, NID_ext_key_usage, "serverAuth");
    // Clients match the host they connect to against this list, and a numeric address matches only
    // an IP entry, not a DNS one.
    addExtension(certificate.get(), issuer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    addExtension(certificate.get(), issuer, NID_subject_key_identifier, "hash");
    addExtension(certificate.get(), issuer, NID_authority_key_identifier, "keyid:always");
    // Signed with the CA's key, not the new one, which is what lets the CA certificate verify it.
    check(X509_sign(certificate.get(), keys_->key.get(), EVP_sha256()), "sign the server certificate");
    return {.certificatePem = certificateToPem(certificate.get()), .privateKeyPem = keyToPem(key.get())};
}

}  // namespace sim
