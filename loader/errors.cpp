// Message texts of the link's error types.
#include "loader/errors.h"

#include <fmt/format.h>

#include "loader/esp_loader.h"
#include "loader/hex.h"

namespace loader {

FatalError FatalError::WithResult(const std::string& message, std::span<const uint8_t> result) {
    return FatalError(message + " (result was " + hexify(result) + ")");
}

NotImplementedInROMError::NotImplementedInROMError(const ESPLoader& loader, std::string_view function)
    : FatalError(fmt::format("{} ROM does not support function {}.", loader.CHIP_NAME(), function)) {}

NotSupportedError::NotSupportedError(const ESPLoader& loader, std::string_view function)
    : FatalError(fmt::format("Function {} is not supported for {}.", function, loader.CHIP_NAME())) {}

namespace {
std::string unsupportedCommandText(const ESPLoader& loader, uint8_t op) {
    if (loader.secure_download_mode) {
        return fmt::format("This command (0x{:x}) is not supported in Secure Download Mode", op);
    }
    return fmt::format("Invalid (unsupported) command 0x{:x}", op);
}
}  // namespace

UnsupportedCommandError::UnsupportedCommandError(const ESPLoader& loader, uint8_t op)
    : support::ToolError(unsupportedCommandText(loader, op)), op_(op) {}

}  // namespace loader
