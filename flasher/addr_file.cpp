// Reading the file of an address/file pair.
#include "flasher/addr_file.h"

#include "flasher/file_io.h"

namespace flasher {

Bytes AddrFile::read_all() const { return file ? read_stream(*file, filename) : read_file(filename); }

}  // namespace flasher
