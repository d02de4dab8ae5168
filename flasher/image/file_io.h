// Reading input files whole and writing output files in one piece.
//
// Output files are written to a temporary file in the same folder and then
// renamed over the target, so that a reader never sees a half-written file
// and a failure leaves an existing file as it was.
#pragma once

#include <functional>
#include <istream>
#include <string>

#include "flasher/image/bytes.h"

namespace flasher {

// The whole content of the file; FatalError when it cannot be read or is
// larger than the largest flash (loader::maxFlashSize).
Bytes readFile(const std::string& path);
// The whole content of an open stream, read from its beginning; bounded the same way.
Bytes readStream(std::istream& stream, const std::string& name);

// Writes `content` as the file `path`, replacing any file of that name only
// once everything has been written; support::FileWriteError on failure.
void writeFileAtomically(const std::string& path, ByteView content);

// Like writeFileAtomically for output produced piece by piece:
// `produce` appends to the open stream; the file appears only when it returns.
void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& produce);

// The path's extension split off the way users expect: the part of the last
// path component from its last dot, unless that dot starts the component.
struct SplitPath {
    std::string stem;
    std::string extension;
};
SplitPath splitExtension(const std::string& path);

}  // namespace flasher
