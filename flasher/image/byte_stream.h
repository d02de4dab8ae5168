// The in-memory streams that images are read from and built in.
//
// An image is read from a byte buffer that holds the whole file (ByteReader)
// and built in a growing buffer (ByteWriter) before anything is written to
// disk. Reads never go past the end: they return fewer bytes instead, and
// the caller turns a short read into its own error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "flasher/image/bytes.h"

namespace flasher {

class ByteReader {
public:
    explicit ByteReader(ByteView data, size_t position = 0) : data_(data), pos_(position) {}

    size_t tell() const { return pos_; }
    size_t size() const { return data_.size(); }
    size_t remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }
    // Moves to `position`; a position past the end is allowed, reads there give nothing.
    void seek(size_t position) { pos_ = position; }
    // Up to `count` bytes from the current position; fewer at the end.
    ByteView read(size_t count);
    ByteView data() const { return data_; }

private:
    ByteView data_;
    size_t pos_;
};

class ByteWriter {
public:
    size_t tell() const { return buffer_.size(); }
    void write(ByteView bytes) { buffer_.insert(buffer_.end(), bytes.begin(), bytes.end()); }
    void writeByte(uint8_t byte) { buffer_.push_back(byte); }
    void writeLe32(uint32_t value) { appendLe32(buffer_, value); }
    // Zero bytes up to `position` (nothing when already there or past it).
    void skipTo(size_t position);
    Bytes& buffer() { return buffer_; }
    const Bytes& buffer() const { return buffer_; }

private:
    Bytes buffer_;
};

// Moves the position forward by size - 1 - (position % size) bytes, so that
// one more byte ends a block of `size` bytes. Skipped output reads back as zero.
void align_file_position(ByteReader& stream, size_t size);
void align_file_position(ByteWriter& stream, size_t size);

}  // namespace flasher
