// The tool's process-wide settings and its two message helpers.
//
// The converter command sets the settings from its options for the length of
// one run (ScopedSettings); code that uses the model on its own sees the
// defaults. The settings also say where the tool's messages go: the output
// sink of the current run, so that the updater, which calls the converter
// in-process with a sink of its own, gets every line in its log.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/output_sink.h"

namespace parttable {

struct Settings {
    bool quiet = false;              // suppresses status messages, not warnings or errors
    bool md5sum = true;              // reading checks the MD5 entry, writing appends one
    bool secure = false;             // validation also requires aligned sizes
    int64_t offset_part_table = 0;   // flash address of the table itself
    support::OutputSink* sink = nullptr;  // null: the process's own streams
};

// The settings in force now.
const Settings& settings();

// The sink that messages and converted output of the current run go to.
support::OutputSink& outputSink();

// Installs settings for the lifetime of this object and puts the previous
// ones back afterwards, so that no run leaves a dangling sink behind.
class ScopedSettings {
public:
    explicit ScopedSettings(const Settings& replacement);
    ~ScopedSettings();
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

private:
    Settings previous_;
};

// Writes msg and a line feed to standard error unless the quiet setting is on.
void status(std::string_view msg);
// Writes msg and a line feed to standard error, always.
void critical(std::string_view msg);

}  // namespace parttable
