// Making text safe for Tcl. Tcl's own conversion keeps malformed bytes, so
// this small pass checks each sequence and replaces every bad byte.
#include "app/tcl_text.h"

#include "support/utf8.h"

namespace app {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence starting at text[at], or 0; Tcl
// takes no NUL.
size_t sequenceLength(std::string_view text, size_t at) {
    return text[at] == '\0' ? 0 : support::utf8SequenceLength(text, at);
}

}  // namespace

std::string tclText(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const size_t length = sequenceLength(text, at);
        if (length == 0) {
            clean += kReplacement;
            ++at;
        } else {
            clean.append(text.substr(at, length));
            at += length;
        }
    }
    return clean;
}

}  // namespace app
