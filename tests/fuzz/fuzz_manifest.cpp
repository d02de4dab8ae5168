// libFuzzer target: arbitrary bytes as a release manifest.
//
// Reading must either succeed or fail with ManifestError, never crash or
// run away on deep nesting; the usable entries are keyed by their element
// type, and a minimum version that parses writes back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/store/manifest.h"
#include "app/store/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    try {
        const app::store::Manifest manifest = app::store::Manifest::parse(body);
        try {
            const std::string minimum = manifest.minimumUpdaterVersion();
            if (const auto version = app::store::parseSemanticVersion(minimum); version && version->text() != minimum)
                std::abort();
        } catch (const app::store::ManifestError&) {
        }
        for (const auto& [elemType, entry] : manifest.usableEntries()) {
            if (elemType != entry.elemType) std::abort();
        }
    } catch (const app::store::ManifestError&) {
    }
    return 0;
}
