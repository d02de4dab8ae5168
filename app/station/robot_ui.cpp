// A robot's user log, verbose log and verdict at the station.
#include "app/station/robot_ui.h"

#include "app/failure_codes.h"
#include "app/verdict_text.h"

namespace app::station {

namespace {

// How the robot's firmware names itself on its console after the update,
// as the servo stage records the console's lines.
constexpr std::string_view kFirmwareVersionLine = "SysModManager: ZemFirmwareESP32 V";

// The version that follows the marker, up to the end of the word.
std::string versionAfter(std::string_view message, size_t marker) {
    // The marker is the position where the version text begins in the message. "SysModManager:
    // ZemFirmwareESP32 V1.2.3 ready" gives "1.2.3"; when no blank or quote follows, the rest of
    // the message is taken.
    std::string_view rest = message.substr(marker + kFirmwareVersionLine.size());
    const size_t end = rest.find_first_of(" '\t\r\n");
    return std::string(rest.substr(0, end));
}

// The first line of a failure message, without the blank lines before it.
std::string firstLine(std::string_view text) {
    // "\n\nNo robot\nCheck the cable" gives "No robot"; a text of nothing but line feeds gives an
    // empty string.
    const size_t start = text.find_first_not_of('\n');
    if (start == std::string_view::npos) return {};
    text.remove_prefix(start);
    return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

class RobotUi::Handler final : public LogHandler {
public:
    explicit Handler(RobotUi& ui) : ui_(ui) {}
    void handle(const LogRecord& record) override {
        // Comes before the verbose check, because the summary needs these facts even when no
        // verbose log is printed.
        ui_.noteRecord(record);
        if (!ui_.terminal_.verbose()) return;
        std::string text = formatRecord(LOG_FORMATTER, record);
        size_t start = 0;
        // The bound includes text.size() so that a text ending in a line feed yields a last, empty
        // line. Without a further line feed end is npos, and substr cuts the oversized length to
        // what is left.
        while (start <= text.size()) {
            const size_t end = text.find('\n', start);
            ui_.terminal_.verboseLine(ui_.row_, std::string_view(text).substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }

private:
    RobotUi& ui_;
};

RobotUi::RobotUi(StationTerminal& terminal, size_t row, Logger& log, const ConsoleChoices& choices)
    : terminal_(terminal), row_(row), log_(log), choices_(choices), verbose_(*this) {
    // The handler is registered once the members it reaches through its reference exist.
    handler_ = std::make_shared<Handler>(*this);
    log_.addHandler(handler_);
}

// The handler refers to this object, so it must leave the logger before the members go. The logger
// therefore has to outlive the UI.
RobotUi::~RobotUi() { log_.removeHandler(handler_); }

void RobotUi::LogOutputBox(std::string_view data) {
    log_.info(verdict::userLogLine(data));
    terminal_.userLine(row_, data);
}

void RobotUi::StatusBox(bool passFail, int failCode) {
    if (passFail) {
        log_.info(verdict::userLogLine(verdict::kPassLogText));
        terminal_.userLine(row_, std::string(verdict::kPassStatus) + ": " + std::string(verdict::kPassLogText));
        return;
    }
    // The whole message goes to the log, while the terminal gets just its first line, to keep the
    // robots' shared display short. It is logged as info and so does not take the place of the
    // ERROR record.
    const std::string message = failure::message(failCode, choices_.userGuideAddress);
    log_.info(verdict::userLogLine(message));
    terminal_.userLine(row_, firstLine(message));
}

void RobotUi::robotIdentified(std::string_view mac) {
    {
        // The inner block releases the lock before the terminal is called, so threads logging
        // records do not wait on terminal output.
        std::lock_guard lock(mutex_);
        mac_ = std::string(mac);
    }
    terminal_.setMac(row_, std::string(mac));
}

void RobotUi::installedFirmware(std::string_view version) {
    {
        std::lock_guard lock(mutex_);
        firmwareBefore_ = std::string(version);
    }
}

void RobotUi::noteRecord(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    // The first ERROR record wins and later ones leave it unchanged, as they are often mere
    // consequences of it.
    if (record.level == LogLevel::Error && failureRecord_.empty()) {
        failureRecord_ = record.message;
        if (record.errorDescription) failureRecord_ += " " + *record.errorDescription;
    }
    // Here the last match wins, whatever the record's level: if the robot names its firmware
    // again, the newer version replaces the older.
    if (const size_t marker = record.message.find(kFirmwareVersionLine); marker != std::string::npos) {
        firmwareAfter_ = versionAfter(record.message, marker);
    }
}

std::string RobotUi::mac() const {
    std::lock_guard lock(mutex_);
    return mac_;
}

std::string RobotUi::firmwareBefore() const {
    std::lock_guard lock(mutex_);
    return firmwareBefore_;
}

std::string RobotUi::firmwareAfter() const {
    std::lock_guard lock(mutex_);
    return firmwareAfter_;
}

std::string RobotUi::failureRecord() const {
    std::lock_guard lock(mutex_);
    return failureRecord_;
}

void RobotUi::VerboseSink::write(support::Stream, std::string_view text) {
    if (!ui_.terminal_.verbose()) return;
    // This is the sink's own mutex, not the one guarding the summary fields. It is held while
    // lines are printed, so writes from several threads keep their order.
    std::lock_guard lock(mutex_);
    pending_.append(text);
    size_t start = 0;
    // Tools may split lines anywhere. With "ab" pending, a write of "c\r\nde" prints "abc" and
    // leaves "de" waiting for a later write.
    for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
        std::string_view line = std::string_view(pending_).substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ui_.terminal_.verboseLine(ui_.row_, line);
        start = end + 1;
    }
    // Erased once after the loop, since start counts from the front of the unchanged buffer.
    pending_.erase(0, start);
    // A tool that never ends its line does not grow the buffer for ever.
    constexpr size_t kMaxPendingLine = 64 * 1024;
    // Exactly 65536 bytes may still wait; one more and the piece is printed as a line of its own,
    // with what follows starting a new one.
    if (pending_.size() > kMaxPendingLine) {
        ui_.terminal_.verboseLine(ui_.row_, pending_);
        pending_.clear();
    }
}

}  // namespace app::station
