// Semantic Versioning 2.0.0 parsing and precedence.
#include "app/store/semver.h"

#include <algorithm>

namespace app::store {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isIdentifierChar(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool isAllDigits(std::string_view text) { return std::all_of(text.begin(), text.end(), isDigit); }

// "0" or a digit string without leading zeros.
bool isNumericIdentifier(std::string_view text) {
    return !text.empty() && isAllDigits(text) && (text.size() == 1 || text.front() != '0');
}

// Splits text at dots into identifiers that must all be non-empty and made of
// identifier characters; strictNumbers also refuses numeric identifiers with
// leading zeros (pre-release, not build metadata).
std::optional<std::vector<std::string>> splitIdentifiers(std::string_view text, bool strictNumbers) {
    std::vector<std::string> identifiers;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (part.empty() || !std::all_of(part.begin(), part.end(), isIdentifierChar)) return std::nullopt;
        if (strictNumbers && isAllDigits(part) && !isNumericIdentifier(part)) return std::nullopt;
        identifiers.emplace_back(part);
        if (dot == std::string_view::npos) return identifiers;
        start = dot + 1;
    }
}

// Numeric identifiers have no leading zeros, so the longer one is larger and
// equal lengths compare digit by digit.
std::strong_ordering compareNumbers(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

std::strong_ordering compareIdentifiers(std::string_view a, std::string_view b) {
    const bool aNumeric = isAllDigits(a);
    const bool bNumeric = isAllDigits(b);
    if (aNumeric && bNumeric) return compareNumbers(a, b);
    if (aNumeric != bNumeric) return aNumeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;  // ASCII order
}

}  // namespace

std::string SemanticVersion::text() const {
    std::string out = major + "." + minor + "." + patch;
    for (std::size_t i = 0; i < preRelease.size(); ++i) out += (i == 0 ? "-" : ".") + preRelease[i];
    for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
    return out;
}

std::optional<SemanticVersion> parseSemanticVersion(std::string_view text) {
    SemanticVersion version;

    const std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = splitIdentifiers(text.substr(plus + 1), false);
        if (!build) return std::nullopt;
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    // The first hyphen ends the core: core numbers hold digits only, while
    // pre-release identifiers may contain further hyphens.
    const std::size_t hyphen = text.find('-');
    if (hyphen != std::string_view::npos) {
        auto preRelease = splitIdentifiers(text.substr(hyphen + 1), true);
        if (!preRelease) return std::nullopt;
        version.preRelease = std::move(*preRelease);
        text = text.substr(0, hyphen);
    }

    std::string* core[] = {&version.major, &version.minor, &version.patch};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = text.find('.', start);
        const bool last = i == 2;
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        const std::string_view number = text.substr(start, last ? text.npos : dot - start);
        if (!isNumericIdentifier(number)) return std::nullopt;
        *core[i] = std::string(number);
        start = dot + 1;
    }
    return version;
}

std::strong_ordering comparePrecedence(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto order = compareNumbers(a.major, b.major); order != 0) return order;
    if (auto order = compareNumbers(a.minor, b.minor); order != 0) return order;
    if (auto order = compareNumbers(a.patch, b.patch); order != 0) return order;

    // A release ranks above every pre-release of the same core.
    if (a.preRelease.empty() || b.preRelease.empty()) return a.preRelease.empty() <=> b.preRelease.empty();
    const std::size_t common = std::min(a.preRelease.size(), b.preRelease.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto order = compareIdentifiers(a.preRelease[i], b.preRelease[i]); order != 0) return order;
    }
    return a.preRelease.size() <=> b.preRelease.size();
}

}  // namespace app::store
