// Readers of the numeric and keyword fields of a CSV partition row.
//
// Integer syntax: a trailing "k"/"K" multiplies by 1024 and a trailing
// "m"/"M" by 1048576, applied again to what remains ("4kk" is 4 MiB);
// otherwise an integer with optional sign and a 0x/0o/0b prefix (either case),
// decimal without leading zeros, single underscores between digits. When the
// text is no integer, it is looked up lower-cased in the field's keywords.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "parttool/keywords.h"

namespace parttable {

enum class IntegerParse { Ok, NotInteger, OutOfRange };

// The plain integer syntax without suffixes or keywords (surrounding blanks
// allowed). value is set only for Ok.
IntegerParse parseIntegerText(std::string_view text, int64_t& value);

// Fails with InputError "Invalid field value %s" or
// "Value '%s' is not valid. Known keywords: %s".
int64_t parse_int(std::string_view text, KeywordTable keywords = {});

// Type field: a type keyword or an integer; empty fails.
int64_t parse_type(std::string_view text);
// Subtype field with the keywords of the given type; empty gives 0.
int64_t parse_subtype(std::string_view text, int64_t type);
// Offset or size field; empty gives nothing.
std::optional<int64_t> parse_address(std::string_view text);

}  // namespace parttable
