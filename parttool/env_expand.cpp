// Environment variable expansion of CSV lines.
#include "parttool/env_expand.h"

#include <cstdlib>
#include <string>

namespace parttable {

namespace {
bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
}  // namespace

ExpandedLine expandEnvironmentVariables(std::string_view line) {
    ExpandedLine result;
    result.text.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] != '$') {
            result.text += line[i++];
            continue;
        }
        // Find the name and the end of the reference.
        std::size_t nameBegin = i + 1;
        std::size_t nameEnd = nameBegin;
        std::size_t referenceEnd = 0;
        const bool braced = nameBegin < line.size() && line[nameBegin] == '{';
        if (braced) ++nameBegin, nameEnd = nameBegin;
        if (nameEnd < line.size() && isNameStart(line[nameEnd])) {
            ++nameEnd;
            while (nameEnd < line.size() && isNameChar(line[nameEnd])) ++nameEnd;
            if (!braced) {
                referenceEnd = nameEnd;
            } else if (nameEnd < line.size() && line[nameEnd] == '}') {
                referenceEnd = nameEnd + 1;
            }
        }
        if (referenceEnd == 0) {  // not a reference: a lone "$"
            result.text += line[i++];
            continue;
        }
        const std::string name(line.substr(nameBegin, nameEnd - nameBegin));
        if (const char* value = std::getenv(name.c_str())) {
            result.text += value;
        } else {
            result.text.append(line.substr(i, referenceEnd - i));
            result.unset.push_back(name);
        }
        i = referenceEnd;
    }
    return result;
}

}  // namespace parttable
