// Whole-file reads and all-or-nothing writes of the image tools.
#include "flasher/image/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "flasher/image/errors.h"
#include "loader/chip_traits.h"
#include "support/atomic_file.h"

namespace flasher {

namespace {

std::string errnoText(int error) { return std::strerror(error); }

}  // namespace

Bytes readFile(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        throw FatalError(fmt::format("Cannot read file {}: Is a directory", path));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FatalError(fmt::format("Cannot open file {}: {}", path, errnoText(errno)));
    return readStream(in, path);
}

Bytes readStream(std::istream& stream, const std::string& name) {
    // The end position is only a hint for the buffer (a directory or a
    // device reports nonsense there); the bytes actually read decide.
    stream.clear();
    stream.seekg(0, std::ios::end);
    std::streamoff hint = stream.tellg();
    stream.clear();
    stream.seekg(0, std::ios::beg);
    stream.clear();
    // Everything read here goes into flash, so nothing larger than the
    // largest flash is sane; an endless device such as /dev/zero ends here.
    const uint64_t limit = loader::maxFlashSize();
    Bytes content;
    if (hint > 0 && static_cast<uint64_t>(hint) <= limit) content.reserve(static_cast<size_t>(hint) + 1);
    constexpr size_t block = size_t{1} << 20;
    while (stream) {
        if (content.size() > limit) {
            throw FatalError(fmt::format("File {} is larger than {} MB, the largest flash of any supported chip", name,
                                         limit / (1024 * 1024)));
        }
        size_t used = content.size();
        size_t room = std::max(block, content.capacity() - used);
        content.resize(used + room);
        stream.read(reinterpret_cast<char*>(content.data() + used), static_cast<std::streamsize>(room));
        content.resize(used + static_cast<size_t>(stream.gcount()));
    }
    if (stream.bad()) throw FatalError(fmt::format("Cannot read file {}", name));
    if (content.size() > limit) {
        throw FatalError(fmt::format("File {} is larger than {} MB, the largest flash of any supported chip", name,
                                     limit / (1024 * 1024)));
    }
    stream.clear();
    stream.seekg(0, std::ios::beg);
    return content;
}

void writeFileAtomically(const std::string& path, ByteView content) {
    support::writeFileAtomically(path, content);
}

void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& produce) {
    support::writeFileAtomically(path, produce);
}

SplitPath splitExtension(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < base) return {path, ""};
    // Leading dots of the last component do not start an extension.
    size_t first_other = path.find_first_not_of('.', base);
    if (first_other == std::string::npos || dot < first_other) return {path, ""};
    return {path.substr(0, dot), path.substr(dot)};
}

}  // namespace flasher
