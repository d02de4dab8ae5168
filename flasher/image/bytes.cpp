// Padding of byte strings.
#include "flasher/image/bytes.h"

namespace flasher {

Bytes pad_to(Bytes data, size_t alignment, uint8_t pad_character) {
    if (alignment == 0) return data;
    size_t remainder = data.size() % alignment;
    if (remainder != 0) data.resize(data.size() + alignment - remainder, pad_character);
    return data;
}

}  // namespace flasher
