// Environment variable expansion of CSV lines.
#include "parttool/env_expand.h"

#include <string>

namespace parttable {

namespace {

// Finds variable references in a line and replaces those that the given environment defines. Both
// public functions rely on referenceAt(), so expansion and mere detection agree on what counts as
// a reference. The expansion is a single pass from left to right that appends either one character
// or one whole reference at a time.
bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

struct Reference {
    std::size_t end = 0;    // one past the reference; 0 when "$" at `at` begins none
    std::string_view name;
};

// The reference that begins with the "$" at `at`.
Reference referenceAt(std::string_view line, std::size_t at) {
    std::size_t nameBegin = at + 1;
    const bool braced = nameBegin < line.size() && line[nameBegin] == '{';
    if (braced) ++nameBegin;
    std::size_t nameEnd = nameBegin;
    if (nameEnd >= line.size() || !isNameStart(line[nameEnd])) return {};
    // The longest possible name is taken: "$AB" refers to AB, not to A followed by "B".
    ++nameEnd;
    while (nameEnd < line.size() && isNameChar(line[nameEnd])) ++nameEnd;
    const std::string_view name = line.substr(nameBegin, nameEnd - nameBegin);
    if (!braced) return {nameEnd, name};
    if (nameEnd < line.size() && line[nameEnd] == '}') return {nameEnd + 1, name};
    // A brace that is not closed directly after the name makes no reference, so "${A" and "${A-x}"
    // stay ordinary text.
    return {};
}

}  // namespace

ExpandedLine expandEnvironmentVariables(std::string_view line, const support::Environment& environment) {
    ExpandedLine result;
    result.text.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        const Reference reference = line[i] == '$' ? referenceAt(line, i) : Reference{};
        if (reference.end == 0) {  // ordinary text, or a lone "$"
            result.text += line[i++];
            continue;
        }
        if (const auto value = environment.get(reference.name)) {
            result.text += *value;
        } else {
            result.text.append(line.substr(i, reference.end - i));
            result.unset.emplace_back(reference.name);
        }
        // Scanning resumes behind the reference in the source line, so a "$" inside an inserted
        // value is not expanded again.
        i = reference.end;
    }
    return result;
}

std::optional<std::string_view> firstVariableReference(std::string_view text) {
    // A "$" that begins no reference is stepped over: in "$5 $HOME" the result is "$HOME".
    for (std::size_t at = text.find('$'); at != std::string_view::npos; at = text.find('$', at + 1)) {
        const Reference reference = referenceAt(text, at);
        if (reference.end != 0) return text.substr(at, reference.end - at);
    }
    return std::nullopt;
}

}  // namespace parttable
