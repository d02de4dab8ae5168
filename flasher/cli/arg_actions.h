// The romlink argument actions: address/file pairs, flash size names and the
// SPI pin assignment. Each runs while the command line is parsed and reports
// a bad value as a usage error naming its argument.
#pragma once

#include <string>

#include "support/arg_parser.h"
#include "support/output_sink.h"

namespace flasher {

// Stores a std::vector<AddrFile> (command-line order, every file open)
// after checking the pairs for overlapping 4096-byte sectors.
support::cli::Action AddrFilenamePairAction();

// The flash size names an option accepts, in the order they are listed.
std::vector<std::string> knownFlashSizes(bool allowDetect);

// Translates old megabit names ("32m" -> "4MB") with the three warning lines
// and refuses names that are not known. Stores a std::string.
support::cli::Action FlashSizeAction(support::OutputSink& sink, bool allowDetect);

// Stores "SPI" -> 0, "HSPI" -> 1, or five pin numbers packed six bits each
// (CLK, Q, D, CS, HD from bit 0 up), as int64_t.
support::cli::Action SpiConnectionAction();

}  // namespace flasher
