// The updater's logger: records with a level, the logger's name, a message
// and, for a caught error, the error's description; a threshold below which
// records are dropped; and handlers that write the formatted records
// somewhere (in the window: the verbose log).
//
// Records may be made on any thread; the handlers are called on the thread
// that made the record and must be safe for that (the window's handler hands
// the text to the window thread).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The application logger's name, after the updater's main module.
inline constexpr std::string_view kLoggerName = "TovikV2OTC";
// The layout of every verbose-log record.
inline constexpr std::string_view LOG_FORMATTER = "[%(asctime)s] %(levelname)s:%(name)s: %(message)s";

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40 };

std::string_view levelName(LogLevel level);

struct LogRecord {
    LogLevel level = LogLevel::Info;
    std::string name;
    std::string message;
    std::optional<std::string> errorDescription;  // shown on the lines after the message
    std::chrono::system_clock::time_point time;
};

// "YYYY-MM-DD HH:MM:SS,mmm" in local time.
std::string formatTime(std::chrono::system_clock::time_point time);

// Fills %(asctime)s, %(levelname)s, %(name)s and %(message)s into the
// format; the error description, if any, follows on the next line.
std::string formatRecord(std::string_view format, const LogRecord& record);

class LogHandler {
public:
    explicit LogHandler(LogLevel level = LogLevel::Debug) : level_(level) {}
    virtual ~LogHandler() = default;

    LogLevel level() const { return level_; }
    virtual void handle(const LogRecord& record) = 0;

private:
    LogLevel level_;
};

class Logger {
public:
    explicit Logger(std::string name = std::string(kLoggerName), LogLevel threshold = LogLevel::Info)
        : name_(std::move(name)), threshold_(threshold) {}

    const std::string& name() const { return name_; }

    void addHandler(std::shared_ptr<LogHandler> handler);
    void removeHandler(const std::shared_ptr<LogHandler>& handler);

    void log(LogLevel level, std::string_view message, std::optional<std::string> errorDescription = std::nullopt);
    void debug(std::string_view message) { log(LogLevel::Debug, message); }
    void info(std::string_view message) { log(LogLevel::Info, message); }
    void warning(std::string_view message) { log(LogLevel::Warning, message); }
    void error(std::string_view message, std::optional<std::string> errorDescription = std::nullopt) {
        log(LogLevel::Error, message, std::move(errorDescription));
    }

private:
    std::string name_;
    LogLevel threshold_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<LogHandler>> handlers_;
};

}  // namespace app
