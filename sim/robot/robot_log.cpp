// Console lines of the simulated robot in the SDK's log format (see robot_log.h).
#include "sim/robot/robot_log.h"

namespace sim {

namespace {

struct LevelStyle {
    char letter;
    std::string_view colour;
};

// The logger's letters and colours (ANSI: green, yellow, red).
LevelStyle styleOf(LogLevel level) {
    switch (level) {
    case LogLevel::Info: return {'I', "\x1b[0;32m"};
    case LogLevel::Warning: return {'W', "\x1b[0;33m"};
    case LogLevel::Error: return {'E', "\x1b[0;31m"};
    }
    return {'I', "\x1b[0;32m"};
}

constexpr std::string_view kResetColour = "\x1b[0m";
constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

std::string logLine(LogLevel level, uint32_t sinceResetMs, std::string_view tag, std::string_view message) {
    const LevelStyle style = styleOf(level);
    std::string line(style.colour);
    line += style.letter;
    line += " (" + std::to_string(sinceResetMs) + ") ";
    line += tag;
    line += ": ";
    line += message;
    line += kResetColour;
    line += kLineEnd;
    return line;
}

std::string plainLine(std::string_view text) {
    std::string line(text);
    line += kLineEnd;
    return line;
}

}  // namespace sim
