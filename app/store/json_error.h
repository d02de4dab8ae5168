// The user's wording of a JSON reading error: what the parser says went
// wrong and where, without the library's own tag ("[json.exception...]").
#pragma once

#include <string>
#include <string_view>

namespace app::store {

// "parse error at line 1, column 2: ..." from the parser's message.
inline std::string jsonErrorText(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        const std::size_t close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

}  // namespace app::store
