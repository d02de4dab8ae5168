// Bounded whole-file reads.
#include "app/stages/small_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "support/fd_stream.h"

namespace app {

std::string readSmallFile(const std::filesystem::path& path, std::size_t maxBytes) {
    std::filebuf file;
    errno = 0;
    if (file.open(path, std::ios::in | std::ios::binary) == nullptr) {
        const int error = errno;
        throw support::FileReadError(fmt::format("Cannot read {}: {}", path.string(),
                                                 error != 0 ? std::strerror(error) : "the file cannot be opened"));
    }
    const std::optional<std::string> text = support::readAtMost(file, maxBytes);
    if (!text) {
        throw support::FileReadError(
            fmt::format("Cannot read {}: the file is larger than the {} bytes it can sanely hold", path.string(), maxBytes));
    }
    return *text;
}

}  // namespace app
