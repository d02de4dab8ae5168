// The station's one output, shared by every robot's run: each user-log line
// goes out as "[PORT MAC] text" on standard output, the verbose log (when
// asked for) the same way on standard error. On a terminal in watch mode the
// station instead keeps one live status line per robot, redrawn in place.
// Safe to use from every robot's threads at once; a failure to print is kept
// and shown by outputFailure(), and later output is dropped.
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/output_sink.h"

namespace app::station {

// What a line carries before the probe has read the robot's MAC address.
inline constexpr std::string_view kUnknownMac = "??:??:??:??:??:??";

class StationTerminal {
public:
    // live: keep one status line per robot (a terminal in watch mode).
    StationTerminal(support::OutputSink& out, bool live, bool verbose);

    // A row for a robot's run; gives its number.
    size_t addRobot(const std::string& port);
    void setMac(size_t row, const std::string& mac);
    // One user-log line of the robot's run.
    void userLine(size_t row, std::string_view text);
    // One line of the robot's verbose log: printed only when asked for.
    void verboseLine(size_t row, std::string_view text);
    // A line of the station's own (not a robot's).
    void stationLine(std::string_view text);
    // Text printed as it is on standard output (the summary), after the live lines.
    void print(std::string_view text);

    bool verbose() const { return verbose_; }
    std::exception_ptr outputFailure() const;

private:
    struct Row {
        std::string port;
        std::string mac;
        std::string status;
    };

    std::string prefix(const Row& row) const;
    void write(support::Stream stream, std::string_view text);  // mutex_ held
    void redraw();                                               // mutex_ held

    support::OutputSink& out_;
    const bool live_;
    const bool verbose_;
    mutable std::mutex mutex_;
    std::vector<Row> rows_;
    size_t drawnRows_ = 0;
    std::exception_ptr outputFailure_;
};

}  // namespace app::station
