// Bytes as a byte-string literal for messages, b'OHAI' or b'\xeb\xeb': what
// the partition tool shows of a bad magic or name, and the link of an
// unexpected stub greeting or MD5 answer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace support {

// Printable ASCII as itself, tab, line feed and carriage return as \t \n \r,
// everything else as \xNN; a backslash and the quote are escaped, and double
// quotes are used when the bytes hold a single quote but no double quote.
std::string bytesRepr(std::string_view bytes);

inline std::string bytesRepr(std::span<const uint8_t> bytes) {
    return bytesRepr(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace support
