// The environment variables a tool run may consult.
//
// Tools never call getenv deep inside: the run is handed an Environment (the
// process's own, captured once by the program's entry point, or any set of
// variables a caller or test chooses), so two runs in one process see only
// what they were given.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace support {

class Environment {
public:
    Environment() = default;
    explicit Environment(std::map<std::string, std::string, std::less<>> variables) : variables_(std::move(variables)) {}

    // The variables of the process at the moment of the call.
    static Environment fromProcess();

    std::optional<std::string> get(std::string_view name) const;
    bool has(std::string_view name) const { return variables_.find(name) != variables_.end(); }
    void set(std::string name, std::string value) { variables_[std::move(name)] = std::move(value); }

private:
    std::map<std::string, std::string, std::less<>> variables_;
};

}  // namespace support
