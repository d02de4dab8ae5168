// Ed25519 signing and verifying with OpenSSL's EVP_DigestSign and
// EVP_DigestVerify (Ed25519 signs the message itself, without a separate
// digest), PEM keys through OpenSSL's PEM readers.
#include "app/store/release_signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fmt/format.h>

#include "support/regular_file.h"

namespace app::store {

namespace {

// A character's position is its six-bit value, so the same table serves decoding by find and
// encoding by index.
constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string readKeyFile(const std::filesystem::path& path) {
    try {
        return support::readRegularFile(path, kMaxKeyFileBytes);
    } catch (const support::RegularFileError& e) {
        throw ReleaseKeyError(fmt::format("The release key file '{}' cannot be read: {}", path.string(), e.reason()));
    }
}

std::shared_ptr<EVP_PKEY> readPem(std::string_view pem, bool isPrivate, std::string_view name) {
    // The BIO reads pem in place without copying it, so pem must stay alive until the key is
    // parsed.
    const std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) throw ReleaseKeyError(fmt::format("The release key {} cannot be read", name));
    EVP_PKEY* key = isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                              : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    if (key == nullptr) {
        throw ReleaseKeyError(fmt::format("The release key {} is not a PEM {} key (\"-----BEGIN {} KEY-----\")", name,
                                          isPrivate ? "private" : "public", isPrivate ? "PRIVATE" : "PUBLIC"));
    }
    // Ownership is taken before the type test, so that its throw frees the key.
    std::shared_ptr<EVP_PKEY> owned(key, EVP_PKEY_free);
    // An RSA or EC key can be valid PEM as well, but the rest of the code counts on signatures of
    // 64 bytes.
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519)
        throw ReleaseKeyError(fmt::format("The release key {} is not an Ed25519 key", name));
    return owned;
}

}  // namespace

// One final newline is allowed because signatureText writes one; an extra newline, carriage return
// or space makes the line too long and is refused.
std::variant<SignatureBytes, std::string> parseSignatureText(std::string_view text) {
    std::string_view line = text;
    if (line.ends_with('\n')) line.remove_suffix(1);
    const auto malformed = [&](std::string_view what) {
        return fmt::format("it is {} bytes long; a signature is {} characters of base64 on one line ({})", text.size(),
                           kSignatureTextChars, what);
    };
    // Passing this test makes the fixed indexes below valid: 86 and 87 are the last two
    // characters.
    if (line.size() != kSignatureTextChars) return malformed("wrong length");
    // 64 bytes are 21 groups of three and one byte more: two padding signs.
    if (line[86] != '=' || line[87] != '=') return malformed("not padded as 64 bytes are");
    std::array<unsigned, kSignatureTextChars - 2> values{};
    for (std::size_t i = 0; i + 2 < line.size(); ++i) {
        const auto found = kBase64Alphabet.find(line[i]);
        if (found == std::string_view::npos) return malformed("a character outside base64");
        values[i] = static_cast<unsigned>(found);
    }
    // The last sign carries two bits of the last byte; the four unused bits must be zero.
    if ((values[85] & 0x0f) != 0) return malformed("not the canonical base64 of 64 bytes");

    SignatureBytes bytes{};
    std::size_t out = 0;
    for (std::size_t group = 0; group < 21; ++group) {
        // Four six-bit values make 24 bits, cut into three bytes from the top: "TWFu" gives 19,
        // 22, 5 and 46, which become 0x4D, 0x61 and 0x6E.
        const unsigned bits = values[group * 4] << 18 | values[group * 4 + 1] << 12 | values[group * 4 + 2] << 6 |
                              values[group * 4 + 3];
        bytes[out++] = static_cast<unsigned char>(bits >> 16);
        bytes[out++] = static_cast<unsigned char>(bits >> 8);
        bytes[out++] = static_cast<unsigned char>(bits);
    }
    // The 21 groups filled 63 bytes, so out is 63. The last two signs hold six bits and two: "/w"
    // gives 63 and 48, and 63 << 2 | 48 >> 4 is 0xFF.
    bytes[out] = static_cast<unsigned char>(values[84] << 2 | values[85] >> 4);
    return bytes;
}

std::string signatureText(const SignatureBytes& signature) {
    std::string text;
    text.reserve(kSignatureTextChars + 1);
    for (std::size_t at = 0; at < signature.size(); at += 3) {
        const std::size_t left = signature.size() - at;
        // In the last round, at 63, only one byte is left: 0xFF gives the bits 0xFF0000 and the
        // text "/w==". The bits not filled stay zero, which parseSignatureText demands of the last
        // sign.
        unsigned bits = static_cast<unsigned>(signature[at]) << 16;
        if (left > 1) bits |= static_cast<unsigned>(signature[at + 1]) << 8;
        if (left > 2) bits |= signature[at + 2];
        text += kBase64Alphabet[bits >> 18 & 0x3f];
        text += kBase64Alphabet[bits >> 12 & 0x3f];
        text += left > 1 ? kBase64Alphabet[bits >> 6 & 0x3f] : '=';
        text += left > 2 ? kBase64Alphabet[bits & 0x3f] : '=';
    }
    text += '\n';
    return text;
}

ReleaseKey ReleaseKey::load(const std::filesystem::path& path) {
    const std::string name = "file '" + path.string() + "'";
    return ReleaseKey(readPem(readKeyFile(path), false, name), false, name);
}

ReleaseKey ReleaseKey::loadPrivate(const std::filesystem::path& path) {
    const std::string name = "file '" + path.string() + "'";
    return ReleaseKey(readPem(readKeyFile(path), true, name), true, name);
}

ReleaseKey ReleaseKey::fromPublicPem(std::string_view pem, std::string_view name) {
    return ReleaseKey(readPem(pem, false, name), false, std::string(name));
}

// False covers a failed set-up as well as a signature that does not match, so an OpenSSL error is
// not taken for a valid signature.
bool ReleaseKey::verifies(std::string_view message, const SignatureBytes& signature) const {
    const std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

SignatureBytes ReleaseKey::sign(std::string_view message) const {
    if (!private_)
        throw ReleaseKeyError(fmt::format("The release key {} is a public key; signing needs the private key", name_));
    const std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    SignatureBytes signature{};
    // On entry length is the room in the buffer, on return the bytes written; anything but the
    // full size is treated as a failure.
    std::size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        length != signature.size()) {
        throw ReleaseKeyError(fmt::format("Signing with the release key {} failed", name_));
    }
    return signature;
}

// This works from a private key too, as only its public half is written.
std::string ReleaseKey::publicPem() const {
    const std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_.get()) != 1)
        throw ReleaseKeyError(fmt::format("The public half of the release key {} cannot be written", name_));
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // data points into the BIO's own buffer, which is freed on return, so the text is copied out,
    // by its length because no terminating NUL is promised.
    return std::string(data, static_cast<std::size_t>(size));
}

// The signature covers the exact bytes of message, so pass the manifest as it was signed, not JSON
// printed anew. Text that cannot be decoded is Malformed and carries the reason; a decoded
// signature that fails is Wrong and carries none.
SignatureCheck verifyManifestSignature(const ReleaseKey& key, std::string_view message, std::string_view text) {
    auto parsed = parseSignatureText(text);
    if (auto* reason = std::get_if<std::string>(&parsed)) return {SignatureVerdict::Malformed, std::move(*reason)};
    if (!key.verifies(message, std::get<SignatureBytes>(parsed))) return {SignatureVerdict::Wrong, {}};
    return {SignatureVerdict::Good, {}};
}

}  // namespace app::store
