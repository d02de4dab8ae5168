// Firmware folder names and file removal.
#include "app/store/firmware_set.h"

#include <system_error>

namespace app {

std::string revisionFolderName(int revision) { return "rev" + std::to_string(revision); }

void DeleteFile(const std::filesystem::path& filename) noexcept {
    std::error_code ignored;
    std::filesystem::remove(filename, ignored);
}

}  // namespace app
