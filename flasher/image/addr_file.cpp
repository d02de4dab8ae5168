// Reading the file of an address/file pair.
#include "flasher/image/addr_file.h"

#include "flasher/image/file_io.h"

namespace flasher {

Bytes AddrFile::read_all() const { return file ? read_stream(*file, filename) : read_file(filename); }

}  // namespace flasher
