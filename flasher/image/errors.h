// The error kinds of the image tools.
//
// Image and ELF failures are the flasher's FatalError (shared with the
// bootloader link). A few failures are deliberately not FatalError, so that a
// handler that reports fatal errors does not mistake them for one: they are
// GeneralError.
#pragma once

#include <string>

#include "loader/errors.h"
#include "support/errors.h"

namespace flasher {

using loader::FatalError;

class GeneralError : public support::ToolError {
public:
    explicit GeneralError(const std::string& message) : support::ToolError(message) {}
};

}  // namespace flasher
