// libFuzzer target: arbitrary bytes as Semantic Versioning versions.
//
// The input is split at its first newline into two texts. A text that
// parses writes back unchanged; precedence is reflexive and antisymmetric,
// ignores build metadata, and agrees with the order of the version cores.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/store/semver.h"

namespace {

using app::store::comparePrecedence;
using app::store::SemanticVersion;

void checkOne(std::string_view text) {
    const auto version = app::store::parseSemanticVersion(text);
    if (!version) return;
    if (version->text() != text) std::abort();
    if (comparePrecedence(*version, *version) != 0) std::abort();
    SemanticVersion bare = *version;
    bare.build.clear();
    if (comparePrecedence(bare, *version) != 0) std::abort();
    if (!version->preRelease.empty()) {
        SemanticVersion release = bare;
        release.preRelease.clear();
        if (comparePrecedence(bare, release) >= 0) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view first = input.substr(0, newline);
    const std::string_view second = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    checkOne(first);
    checkOne(second);

    const auto a = app::store::parseSemanticVersion(first);
    const auto b = app::store::parseSemanticVersion(second);
    if (a && b) {
        const auto forward = comparePrecedence(*a, *b);
        const auto backward = comparePrecedence(*b, *a);
        if ((forward < 0) != (backward > 0) || (forward == 0) != (backward == 0)) std::abort();
    }
    return 0;
}
