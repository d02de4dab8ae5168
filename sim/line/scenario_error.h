// The error of a simulation that cannot be set up: a scenario, a robot or a
// served line that cannot be built.
#pragma once

#include <string_view>

#include "support/errors.h"

namespace sim {

// A scenario that cannot be built (flash file unusable, impossible sizes, an
// eFuse words file that cannot be read or does not fit the chip).
class ScenarioError : public support::ToolError {
public:
    using support::ToolError::ToolError;
    std::string_view kind() const override { return "Simulation set-up error"; }
};

}  // namespace sim
