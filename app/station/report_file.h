// The station's quality record: one JSON line per robot appended to a file
// that several stations (processes) may share. Each line goes in one write
// under an exclusive lock on the file, so lines never interleave, and is
// flushed to the disk before the call returns.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/errors.h"

namespace app::station {

class ReportFileError : public support::ToolError {
public:
    using support::ToolError::ToolError;
    std::string_view kind() const override { return "Report file error"; }
};

// Opens (creating it when missing) and closes the file: a path that is no
// regular file, or cannot be written, is refused before any robot is touched.
void checkReportFile(const std::filesystem::path& path);

// Appends line and a LF. ReportFileError naming the file and the reason.
void appendReportLine(const std::filesystem::path& path, std::string_view line);

}  // namespace app::station
