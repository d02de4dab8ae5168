// The overwriting progress print.
#include "flasher/commands/print_overwrite.h"

namespace flasher {

void print_overwrite(support::OutputSink& sink, std::string_view message, bool last_line) {
    sink.progress({message, 0, 0, last_line});
}

}  // namespace flasher
