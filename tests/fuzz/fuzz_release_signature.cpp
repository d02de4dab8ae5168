// libFuzzer target: arbitrary bytes as a release's signature file.
//
// Reading must either give 64 signature bytes or say what is wrong, never
// crash; a text that is read is the canonical text of its bytes (with or
// without its one line feed); and checking it against a manifest with a
// fixed public key gives Malformed exactly when it cannot be read, and
// never Good for bytes the key did not sign.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "app/store/release_signature.h"

namespace {

constexpr std::string_view kPublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAFmRfSbJ4jHkQ/AmUa7R3yjMgN/dOdhyisDQ0vqlpOJ8=\n"
    "-----END PUBLIC KEY-----\n";
constexpr std::string_view kManifest = "{\"files\": []}\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const app::store::ReleaseKey key = app::store::ReleaseKey::fromPublicPem(kPublicKey, "fuzz key");
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto parsed = app::store::parseSignatureText(text);
    const auto check = app::store::verifyManifestSignature(key, kManifest, text);
    if (const auto* bytes = std::get_if<app::store::SignatureBytes>(&parsed)) {
        const std::string canonical = app::store::signatureText(*bytes);
        if (canonical != text && canonical.substr(0, canonical.size() - 1) != text) std::abort();
        if (check.verdict == app::store::SignatureVerdict::Malformed) std::abort();
        if (check.verdict == app::store::SignatureVerdict::Good) std::abort();  // a forgery
    } else {
        if (std::get<std::string>(parsed).empty()) std::abort();
        if (check.verdict != app::store::SignatureVerdict::Malformed) std::abort();
    }
    return 0;
}
