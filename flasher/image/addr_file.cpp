// Reading the file of an address/file pair.
#include "flasher/image/addr_file.h"

#include "flasher/image/file_io.h"

namespace flasher {

Bytes AddrFile::readAll() const { return file ? readStream(*file, filename) : readFile(filename); }

}  // namespace flasher
