// Text as Tcl takes it: well-formed UTF-8 without NUL bytes. The tools print
// whatever a chip or a file hands them, so their output may hold bytes that
// are no UTF-8 at all; those are shown as U+FFFD instead of confusing Tcl.
#pragma once

#include <string>
#include <string_view>

namespace app {

std::string tclText(std::string_view text);

}  // namespace app
