// The overwriting progress print.
#include "flasher/commands/print_overwrite.h"

#include <string>

namespace flasher {

void print_overwrite(support::OutputSink& sink, std::string_view message, bool last_line) {
    if (sink.isatty()) {
        std::string text = "\r";
        text += message;
        if (last_line) text += '\n';
        sink.out(text);
        sink.flush();
    } else {
        sink.outLine(message);
    }
}

}  // namespace flasher
