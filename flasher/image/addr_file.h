// An address/file pair of the command line: where a file goes in flash.
//
// The command line opens the files while it parses (so that a missing file
// is a usage error); operations read them through `file`. A pair made in code
// may leave `file` empty, and the file is then opened by name.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "flasher/image/bytes.h"

namespace flasher {

struct AddrFile {
    uint32_t address = 0;
    std::string filename;
    std::shared_ptr<std::istream> file;  // open for reading, or empty

    // The file's whole content, from its beginning.
    Bytes readAll() const;
};

}  // namespace flasher
