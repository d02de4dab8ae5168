// Semantic Versioning 2.0.0: parsing a version text and ordering versions by
// precedence.
//
// A release manifest names the lowest updater version allowed to install it,
// and the updater compares its own version with that one. The comparison
// must follow the precedence rules exactly (pre-release versions rank below
// their release, numeric identifiers compare as numbers, build metadata is
// ignored). Debian ships no C++ library for this, and the rules are short,
// so this small module implements them.
//
//     auto minimum = app::store::parseSemanticVersion("1.1.7-rc.1");
//     if (minimum && app::store::comparePrecedence(*own, *minimum) < 0) ...
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::store {

struct SemanticVersion {
    // The three numbers of the version core, as decimal digits without
    // leading zeros (their size is unbounded, so they stay text).
    std::string major;
    std::string minor;
    std::string patch;
    // The dot-separated identifiers after "-" and after "+", in order.
    std::vector<std::string> preRelease;
    std::vector<std::string> build;

    // The version written out again; equal to the text it was parsed from.
    std::string text() const;
};

// The version named by text, or nothing when text is not a valid Semantic
// Versioning 2.0.0 version: three numbers without leading zeros, then
// optionally "-" and non-empty pre-release identifiers (no leading zeros in
// numeric ones) and "+" and non-empty build identifiers, all of ASCII
// letters, digits and hyphens. No white space or "v" prefix is accepted.
std::optional<SemanticVersion> parseSemanticVersion(std::string_view text);

// Orders a and b by precedence; build metadata takes no part, so versions
// that differ only in it are equivalent.
std::strong_ordering comparePrecedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace app::store
