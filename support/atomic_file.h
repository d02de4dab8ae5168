// Writing an output file all at once or not at all.
//
// What the output path names decides how it is written:
// - nothing yet, or a regular file: the data goes to a temporary file in the
//   same folder that is synced and then renamed over the path, so readers
//   never see a truncated or half-written file. An existing file keeps its
//   permission bits (and, where the process may, its owner); a file the
//   process may not write is refused, never replaced.
// - a symbolic link: the file it leads to is written as above; the link stays.
// - anything else (a device such as /dev/null, a FIFO, standard output as
//   /dev/stdout): the data is written straight into it, since such a thing
//   can be neither replaced nor left half-written by a rename. A descriptor
//   link such as /dev/stdout is appended to, as the shell opened it.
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

// Writes bytes to path as described above. Missing parent folders of a new
// file are created first (a folder created meanwhile by another process is
// fine). Throws FileWriteError "Cannot write output file '%s': %s"; nothing
// is left behind then except parent folders already created.
void writeFileAtomically(const std::string& path, std::string_view bytes);
void writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes);

// The same for output produced piece by piece: `produce` writes to the open
// output, which takes the name `path` only once `produce` returned and the
// data is on disk. Parent folders are not created here.
void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& produce);

// The system calls that make a replacing file durable and then give it the
// target's name, in this order: fsync, close, rename. Each gives 0, or -1
// with errno set, as the system's call does. They are a seam through which
// tests make the disk fail; systemFileCalls() gives the system's own, which
// the writers above use.
struct FileCalls {
    std::function<int(int fd)> fsync;
    std::function<int(int fd)> close;
    std::function<int(const char* from, const char* to)> rename;
};
const FileCalls& systemFileCalls();

// writeFileAtomically(path, bytes) through the given calls.
void writeFileAtomically(const std::string& path, std::string_view bytes, const FileCalls& calls);

}  // namespace support
