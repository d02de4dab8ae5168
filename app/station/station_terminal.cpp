// Prefixed lines, or live status lines, for the station's robots.
#include "app/station/station_terminal.h"

#include <fmt/format.h>

#include "app/safe_text.h"

namespace app::station {

namespace {

// ANSI sequences of the live display: cursor up N lines, erase the line.
constexpr std::string_view kEraseLine = "\x1b[2K\r";
std::string cursorUp(size_t lines) { return fmt::format("\x1b[{}A", lines); }
// A live line is cut here, so that it never wraps on an ordinary terminal
// (a wrapped line would throw the redraw off by a line).
constexpr size_t kLiveLineWidth = 79;

std::string cut(std::string line) {
    if (line.size() <= kLiveLineWidth) return line;
    size_t end = kLiveLineWidth;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;  // not inside a character
    line.resize(end);
    return line;
}

}  // namespace

StationTerminal::StationTerminal(support::OutputSink& out, bool live, bool verbose)
    : out_(out), live_(live), verbose_(verbose) {}

size_t StationTerminal::addRobot(const std::string& port) {
    std::lock_guard lock(mutex_);
    rows_.push_back({port, std::string(kUnknownMac), "starting"});
    if (live_) redraw();
    return rows_.size() - 1;
}

void StationTerminal::setMac(size_t row, const std::string& mac) {
    std::lock_guard lock(mutex_);
    rows_.at(row).mac = mac;
    if (live_) redraw();
}

std::string StationTerminal::prefix(const Row& row) const { return fmt::format("[{} {}] ", row.port, row.mac); }

void StationTerminal::userLine(size_t row, std::string_view raw) {
    // Whatever a robot or a file put into the text, the terminal only shows
    // it; the live display's own sequences are the only ones written.
    const std::string clean = safeText(raw, {.keepLineBreaks = true});
    const std::string_view text = clean;
    std::lock_guard lock(mutex_);
    Row& robot = rows_.at(row);
    if (live_) {
        // The status shows the latest non-blank line of the robot's log.
        std::string_view rest = text;
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            const size_t first = line.find_first_not_of(" \t\r");
            if (first != std::string_view::npos) robot.status = std::string(line.substr(first));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        redraw();
        return;
    }
    // A line of several lines carries the robot's prefix on each.
    std::string lines;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        lines += prefix(robot) + std::string(text.substr(start, end - start)) + "\n";
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    write(support::Stream::Out, lines);
}

void StationTerminal::verboseLine(size_t row, std::string_view text) {
    if (!verbose_) return;
    std::lock_guard lock(mutex_);
    if (live_) return;  // the live display has no room for it
    write(support::Stream::Err, prefix(rows_.at(row)) + safeText(text, {.keepLineBreaks = true}) + "\n");
}

void StationTerminal::stationLine(std::string_view raw) {
    const std::string text = safeText(raw, {.keepLineBreaks = true});
    std::lock_guard lock(mutex_);
    if (live_) {
        // Above the live lines: erase them, print the line, draw them again below.
        if (drawnRows_ > 0) write(support::Stream::Out, cursorUp(drawnRows_));
        drawnRows_ = 0;
        write(support::Stream::Out, std::string(kEraseLine) + std::string(text) + "\n");
        redraw();
        return;
    }
    write(support::Stream::Out, std::string(text) + "\n");
}

void StationTerminal::print(std::string_view text) {
    std::lock_guard lock(mutex_);
    drawnRows_ = 0;  // what follows stays below the live lines
    write(support::Stream::Out, text);
}

void StationTerminal::redraw() {
    std::string screen = drawnRows_ > 0 ? cursorUp(drawnRows_) : std::string();
    for (const Row& row : rows_) screen += std::string(kEraseLine) + cut(prefix(row) + row.status) + "\n";
    drawnRows_ = rows_.size();
    write(support::Stream::Out, screen);
}

void StationTerminal::write(support::Stream stream, std::string_view text) {
    if (outputFailure_) return;
    try {
        out_.write(stream, text);
        out_.flush();
    } catch (...) {
        outputFailure_ = std::current_exception();
    }
}

std::exception_ptr StationTerminal::outputFailure() const {
    std::lock_guard lock(mutex_);
    return outputFailure_;
}

}  // namespace app::station
