// Progress lines that overwrite one another on a terminal and stand one per
// line anywhere else (a log window, a file, a pipe).
#pragma once

#include <string_view>

#include "support/output_sink.h"

namespace flasher {

void print_overwrite(support::OutputSink& sink, std::string_view message, bool last_line = false);

}  // namespace flasher
