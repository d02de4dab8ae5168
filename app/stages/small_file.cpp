// Bounded whole-file reads.
#include "app/stages/small_file.h"

#include "support/regular_file.h"

namespace app {

std::string readSmallFile(const std::filesystem::path& path, std::size_t maxBytes) {
    return support::readRegularFile(path, maxBytes);
}

}  // namespace app
