// Log records, their layout and their delivery to the handlers.
#include "app/logger.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

namespace app {

// Turns a log call into a record and passes it to the registered handlers, with helpers that lay a
// record out as text. Logger::log drops records below the threshold, stamps the rest with the
// current time and calls the handlers on the calling thread, each filtered once more by its own
// level. The mutex guards only the handler list. Formatting is separate from delivery:
// formatRecord works from the record alone, using levelName and formatTime.
std::string_view levelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warning: return "WARNING";
        case LogLevel::Error: return "ERROR";
    }
    return "INFO";
}

std::string formatTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto sinceEpoch = time.time_since_epoch();
    const auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
    // The cast to seconds rounds toward zero, so a time before 1970 leaves a negative remainder.
    // For -250 ms, seconds is 0 and millis is -250, which the branch below turns into second -1
    // and 750 ms.
    auto millis = duration_cast<milliseconds>(sinceEpoch - seconds).count();
    std::time_t whole = static_cast<std::time_t>(seconds.count());
    if (millis < 0) {  // before 1970: the remainder counts from the previous second
        millis += 1000;
        whole -= 1;
    }
    std::tm local{};
    ::localtime_r(&whole, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02},{:03}", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
}

std::string formatRecord(std::string_view format, const LogRecord& record) {
    struct Field {
        std::string_view placeholder;
        std::string value;
    };
    const Field fields[] = {
        {"%(asctime)s", formatTime(record.time)},
        {"%(levelname)s", std::string(levelName(record.level))},
        {"%(name)s", record.name},
        {"%(message)s", record.message},
    };
    std::string text;
    size_t at = 0;
    // One pass from left to right: inserted values are not scanned again, so a message that
    // contains "%(name)s" is shown as it stands. A '%' that starts no known placeholder is copied
    // like any other character.
    while (at < format.size()) {
        bool replaced = false;
        if (format[at] == '%') {
            for (const Field& field : fields) {
                if (format.substr(at, field.placeholder.size()) == field.placeholder) {
                    text += field.value;
                    at += field.placeholder.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) text += format[at++];
    }
    if (record.errorDescription) {
        text += '\n';
        text += *record.errorDescription;
    }
    return text;
}

void Logger::addHandler(std::shared_ptr<LogHandler> handler) {
    std::lock_guard lock(mutex_);
    handlers_.push_back(std::move(handler));
}

void Logger::removeHandler(const std::shared_ptr<LogHandler>& handler) {
    std::lock_guard lock(mutex_);
    // Removes every entry for this handler and does nothing if there is none. A log call that has
    // already copied the list can still reach the handler afterwards.
    handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
}

void Logger::log(LogLevel level, std::string_view message, std::optional<std::string> errorDescription) {
    if (level < threshold_) return;
    LogRecord record{level, name_, std::string(message), std::move(errorDescription), std::chrono::system_clock::now()};
    // A handler may log again (the window pumps while it appends), so the
    // handlers are called outside the lock.
    std::vector<std::shared_ptr<LogHandler>> handlers;
    {
        std::lock_guard lock(mutex_);
        handlers = handlers_;
    }
    for (const auto& handler : handlers) {
        if (level >= handler->level()) handler->handle(record);
    }
}

}  // namespace app
