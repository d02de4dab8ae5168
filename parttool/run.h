// One run of the partition table tool: its settings, where its messages go
// and the environment variables its CSV lines may refer to.
//
// Every operation that depends on a setting or prints a message is handed
// the run it belongs to, so that two runs in one process (the updater's and
// a test's, or two on different threads at once) never see each other's
// settings or output. Code that uses the model on its own makes a Run with
// the default settings and a sink of its choice.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/environment.h"
#include "support/output_sink.h"

namespace parttable {

struct Settings {
    bool quiet = false;             // suppresses status messages, not warnings or errors
    bool md5sum = true;             // reading checks the MD5 entry, writing appends one
    bool secure = false;            // validation also requires aligned sizes
    int64_t offset_part_table = 0;  // flash address of the table itself
};

struct Run {
    Settings settings{};
    support::OutputSink& sink;
    // The variables that $NAME and ${NAME} in CSV lines may name; none by default.
    support::Environment environment{};

    // Writes msg and a line feed to standard error unless the quiet setting is on.
    void status(std::string_view msg) const;
    // Writes msg and a line feed to standard error, always.
    void critical(std::string_view msg) const;
};

}  // namespace parttable
