// The message helpers of a partition table tool run.
#include "parttool/run.h"

namespace parttable {

void Run::status(std::string_view msg) const {
    if (!settings.quiet) sink.errLine(msg);
}

void Run::critical(std::string_view msg) const { sink.errLine(msg); }

}  // namespace parttable
