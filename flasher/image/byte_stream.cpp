// Bounded reads and zero-filled skips of the in-memory image streams.
#include "flasher/image/byte_stream.h"

namespace flasher {

ByteView ByteReader::read(size_t count) {
    size_t available = remaining();
    size_t taken = count < available ? count : available;
    ByteView piece = data_.subspan(pos_ < data_.size() ? pos_ : data_.size(), taken);
    pos_ += taken;
    return piece;
}

void ByteWriter::skipTo(size_t position) {
    if (position > buffer_.size()) buffer_.resize(position, 0);
}

void align_file_position(ByteReader& stream, size_t size) {
    size_t pos = stream.tell();
    stream.seek(pos + size - 1 - pos % size);
}

void align_file_position(ByteWriter& stream, size_t size) {
    size_t pos = stream.tell();
    stream.skipTo(pos + size - 1 - pos % size);
}

}  // namespace flasher
