// Writing an output file all at once or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "support/errors.h"

namespace support {

// An output file that could not be written; the message names the file and
// the system's reason.
class FileWriteError : public ToolError {
public:
    using ToolError::ToolError;
    std::string_view kind() const override { return "File error"; }
    Severity severity() const override { return Severity::Fatal; }
};

// Writes bytes to path through a temporary file in the same folder that is
// renamed over path once it is complete and synced, so that readers never
// see a truncated or half-written file. Missing parent folders are created
// first (a folder created meanwhile by another process is fine). Throws
// FileWriteError "Cannot write output file '%s': %s"; nothing is left behind
// then except parent folders already created.
void writeFileAtomically(const std::string& path, std::string_view bytes);
void writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes);

// The same for output produced piece by piece: `produce` writes to the open
// temporary file, which takes the name `path` only once `produce` returned
// and the data is on disk. Parent folders are not created here.
void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& produce);

}  // namespace support
