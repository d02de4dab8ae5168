// Expansion of environment variable references in CSV lines.
//
// A reference is $NAME or ${NAME}, NAME being a letter or underscore followed
// by letters, digits and underscores. A variable set in the run's environment
// is replaced by its value; a reference to a variable that is not set stays
// in the line as written and is reported back, so that the reader can refuse
// the line. Only the POSIX forms are expanded (no %NAME%).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/environment.h"

namespace parttable {

struct ExpandedLine {
    std::string text;
    std::vector<std::string> unset;  // names of references left unexpanded, in line order
};

ExpandedLine expandEnvironmentVariables(std::string_view line, const support::Environment& environment);

// The first reference in text as written ("$HOME", "${HOME}"), if any.
std::optional<std::string_view> firstVariableReference(std::string_view text);

}  // namespace parttable
