// The typed numbers of romlink's command line: each converter takes the
// integer syntax of every numeric option (0x, 0o, 0b prefixes, underscores)
// and refuses, as a usage error naming its argument, a number that does not
// fit what it means, instead of letting it wrap into something else.
#pragma once

#include <cstdint>

#include "support/arg_parser.h"

namespace flasher {

// A 32-bit address: 0 to 0xFFFFFFFF.
support::cli::Converter asAddress();
// A 32-bit register value or mask: 0 to 0xFFFFFFFF.
support::cli::Converter asWord();
// A byte count of memory: 0 to 4 GiB.
support::cli::Converter asMemorySize();
// An offset or size in flash: 0 to loader::maxFlashSize().
support::cli::Converter asFlashOffset();
// A baud rate: 1 to MAX_BAUD.
support::cli::Converter asBaud();
// A decimal count that fits an int (negative values allowed).
support::cli::Converter asDecimalCount();

// The highest rate the serial drivers take (they keep it in an int).
inline constexpr int64_t MAX_BAUD = 0x7FFFFFFF;

}  // namespace flasher
