// The process-wide settings of the partition table tool and its message helpers.
#include "parttool/settings.h"

namespace parttable {

namespace {
Settings& current() {
    static Settings instance;
    return instance;
}
}  // namespace

const Settings& settings() { return current(); }

support::OutputSink& outputSink() {
    support::OutputSink* sink = current().sink;
    return sink != nullptr ? *sink : support::processSink();
}

ScopedSettings::ScopedSettings(const Settings& replacement) : previous_(current()) { current() = replacement; }

ScopedSettings::~ScopedSettings() { current() = previous_; }

void status(std::string_view msg) {
    if (!current().quiet) outputSink().errLine(msg);
}

void critical(std::string_view msg) { outputSink().errLine(msg); }

}  // namespace parttable
