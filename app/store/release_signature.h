// Ed25519 signatures of release manifests, through OpenSSL's EVP interface.
//
// Beside a manifest "current_version.json" an update server may hold
// "current_version.json.sig": the Ed25519 signature of the manifest's bytes
// exactly as served, written as one line of text: the 64 signature bytes in
// standard base64 with padding (88 characters), optionally followed by a
// single line feed. Nothing else is accepted, and a signature file larger
// than kMaxSignatureFileBytes is refused unread.
//
// The keys are PEM files: a maker signs with an Ed25519 private key
// ("-----BEGIN PRIVATE KEY-----", as `openssl genpkey -algorithm ed25519`
// writes it) and users configure the matching public key
// ("-----BEGIN PUBLIC KEY-----", from `openssl pkey -pubout`).
//
//     const app::store::ReleaseKey key = app::store::ReleaseKey::load(settings.releaseKey);
//     const app::store::SignatureCheck check = app::store::verifyManifestSignature(key, body, sigText);
//     if (check.verdict != app::store::SignatureVerdict::Good) ... check.reason ...
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <openssl/types.h>

#include "support/errors.h"

namespace app::store {

inline constexpr std::string_view kSignatureSuffix = ".sig";
inline constexpr std::size_t kEd25519SignatureBytes = 64;
inline constexpr std::size_t kSignatureTextChars = 88;
// A signature file is one short line; anything longer is not read whole.
inline constexpr std::size_t kMaxSignatureFileBytes = 4096;
// A PEM key file is a few hundred bytes.
inline constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

// A key file that cannot be used; the message names the file and the cause.
class ReleaseKeyError : public support::ToolError {
public:
    using ToolError::ToolError;
    std::string_view kind() const override { return "Release key error"; }
    support::Severity severity() const override { return support::Severity::Fatal; }
};

using SignatureBytes = std::array<unsigned char, kEd25519SignatureBytes>;

// The signature bytes of a signature file's text, or what is wrong with the
// text ("it is 12 bytes long, not 88 characters of base64 ...").
std::variant<SignatureBytes, std::string> parseSignatureText(std::string_view text);

// The text of a signature file for the given signature bytes.
std::string signatureText(const SignatureBytes& signature);

// An Ed25519 key held by OpenSSL: public for verifying, private for signing.
class ReleaseKey {
public:
    // Reads an Ed25519 public key (PEM) from path. Throws ReleaseKeyError.
    static ReleaseKey load(const std::filesystem::path& path);
    // Reads an Ed25519 private key (PEM, unencrypted) from path. Throws ReleaseKeyError.
    static ReleaseKey loadPrivate(const std::filesystem::path& path);
    // Reads a public key from PEM text; `name` names it in errors.
    static ReleaseKey fromPublicPem(std::string_view pem, std::string_view name);

    // Whether signature is this key's Ed25519 signature of message.
    bool verifies(std::string_view message, const SignatureBytes& signature) const;
    // The signature of message; only for a private key. Throws ReleaseKeyError.
    SignatureBytes sign(std::string_view message) const;
    // The public half in PEM.
    std::string publicPem() const;

    const std::string& name() const { return name_; }

private:
    ReleaseKey(std::shared_ptr<EVP_PKEY> key, bool isPrivate, std::string name)
        : key_(std::move(key)), private_(isPrivate), name_(std::move(name)) {}
    std::shared_ptr<EVP_PKEY> key_;
    bool private_ = false;
    std::string name_;
};

enum class SignatureVerdict { Good, Malformed, Wrong };

struct SignatureCheck {
    SignatureVerdict verdict = SignatureVerdict::Wrong;
    std::string reason{};  // for Malformed: what is wrong with the text
};

// Checks a signature file's text against message with key.
SignatureCheck verifyManifestSignature(const ReleaseKey& key, std::string_view message, std::string_view text);

}  // namespace app::store
