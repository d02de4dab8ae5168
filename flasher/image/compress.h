// The zlib streams of compressed flash writes: compressing an image once,
// and following the stream block by block to learn how much flash each
// block of it fills.
#pragma once

#include <cstddef>
#include <memory>

#include "flasher/image/bytes.h"

namespace flasher {

// The image as one zlib stream (RFC 1950), compressed by libdeflate.
Bytes compressImage(ByteView image);

// Inflates consecutive slices of one zlib stream and counts their output.
class BlockInflater {
public:
    BlockInflater();
    ~BlockInflater();
    BlockInflater(const BlockInflater&) = delete;
    BlockInflater& operator=(const BlockInflater&) = delete;

    // The number of bytes this slice of the stream expands to. FatalError
    // when the stream is not valid zlib.
    size_t feed(ByteView slice);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace flasher
