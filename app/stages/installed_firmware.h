// Which firmware a robot runs before it is updated: the version in the
// application description of the image in its first application partition,
// read over the ROM loader the board revision probe has connected (the
// partition table at 0x8000, then the image's first bytes).
//
// The application description follows the image header and the first
// segment's header (offset 0x20 of the image): a 32-bit magic 0xABCD5432,
// and at 16 bytes in the version text, up to 32 bytes, NUL-terminated.
#pragma once

#include <optional>
#include <string>

namespace loader {
class ESPLoader;
}

namespace app {

// The version text, or nothing when the flash holds no readable table, no
// application partition or no valid image there. Errors of the link pass
// through.
std::optional<std::string> installedFirmwareVersion(loader::ESPLoader& esp);

}  // namespace app
