// Capturing the process environment.
#include "support/environment.h"

#include <unistd.h>

namespace support {

Environment Environment::fromProcess() {
    std::map<std::string, std::string, std::less<>> variables;
    // environ itself can be null, for instance after clearenv(), so it is tested before the first
    // entry.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        // The split is at the first equals sign: A=b=c gives A the value b=c. emplace keeps the
        // first of two entries with the same name.
        variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return Environment(std::move(variables));
}

std::optional<std::string> Environment::get(std::string_view name) const {
    auto found = variables_.find(name);
    if (found == variables_.end()) return std::nullopt;
    return found->second;
}

}  // namespace support
