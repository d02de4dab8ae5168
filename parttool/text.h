// Small text helpers of the partition table tool: trimming, UTF-8 checks,
// and rendering of byte strings and numbers in the tool's message formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/bytes_repr.h"

namespace parttable {

// Removes ASCII white space (blank, tab, line ends, vertical tab, form feed)
// from both ends.
std::string_view trim(std::string_view text);

// The offset of the first byte that is not part of well-formed UTF-8
// (no overlong forms, no surrogates, nothing above U+10FFFF), or nothing when
// all of text is well-formed.
std::optional<std::size_t> firstInvalidUtf8(std::string_view text);

// The length of the longest prefix of text, at most limit bytes, that does not
// end inside a multi-byte character.
std::size_t utf8PrefixLength(std::string_view text, std::size_t limit);

// Bytes as a byte-string literal, b'..' (see support/bytes_repr.h).
using support::bytesRepr;

// Text for a message: ASCII control characters as \t \n \r or \xNN and
// a backslash doubled; everything else, UTF-8 included, as itself.
std::string printable(std::string_view text);

// "0x" and lowercase hex digits, with a leading "-" for negative values.
std::string hex(int64_t value);

}  // namespace parttable
