// Message texts of the link's error types.
#include "loader/errors.h"

#include <fmt/format.h>

#include "support/digest.h"

namespace loader {

FatalError FatalError::WithResult(const std::string& message, std::span<const uint8_t> result) {
    return FatalError(message + " (result was " + support::hexDigits(result, true) + ")");
}

NotImplementedInROMError::NotImplementedInROMError(std::string_view chipName, std::string_view function)
    : FatalError(fmt::format("{} ROM does not support function {}.", chipName, function)) {}

NotSupportedError::NotSupportedError(std::string_view chipName, std::string_view function)
    : FatalError(fmt::format("Function {} is not supported for {}.", function, chipName)) {}

namespace {
std::string unsupportedCommandText(bool secureDownloadMode, uint8_t op) {
    // The mode takes precedence: in Secure Download Mode the text names the mode as the reason,
    // otherwise the opcode itself. The hex has no padding, so opcode 10 prints as 0xa.
    if (secureDownloadMode) {
        return fmt::format("This command (0x{:x}) is not supported in Secure Download Mode", op);
    }
    return fmt::format("Invalid (unsupported) command 0x{:x}", op);
}
}  // namespace

UnsupportedCommandError::UnsupportedCommandError(bool secureDownloadMode, uint8_t op)
    : support::ToolError(unsupportedCommandText(secureDownloadMode, op)), op_(op) {}

}  // namespace loader
