// Expansion of environment variable references in CSV lines.
//
// A reference is $NAME or ${NAME}, NAME being a letter or underscore followed
// by letters, digits and underscores. A set variable is replaced by its value;
// a reference to a variable that is not set stays in the line as written and
// is reported back, so that the reader can refuse the line. Only the POSIX
// forms are expanded (no %NAME%).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace parttable {

struct ExpandedLine {
    std::string text;
    std::vector<std::string> unset;  // names of references left unexpanded, in line order
};

ExpandedLine expandEnvironmentVariables(std::string_view line);

}  // namespace parttable
