// The console's logs and verdict.
#include "app/console_ui.h"

#include "app/failure_codes.h"
#include "app/safe_text.h"
#include "app/verdict_text.h"

namespace app {

// Turns log records into verbose output. LogOutputBox() and StatusBox() also log what they print,
// so with verbose on a user log line shows on standard error as well as standard output.
class ConsoleUi::Handler final : public LogHandler {
public:
    explicit Handler(ConsoleUi& ui) : ui_(ui) {}
    void handle(const LogRecord& record) override {
        std::string text = formatRecord(LOG_FORMATTER, record);
        text += kLineSeparator;
        ui_.verbose_.write(support::Stream::Err, text);
    }

private:
    ConsoleUi& ui_;
};

ConsoleUi::ConsoleUi(support::OutputSink& terminal, Logger& log, ConsoleChoices choices)
    : terminal_(terminal), log_(log), choices_(std::move(choices)), verbose_(*this) {
    // The handler refers back to this object, so the destructor has to take it off the logger,
    // which may live longer.
    handler_ = std::make_shared<Handler>(*this);
    log_.addHandler(handler_);
}

ConsoleUi::~ConsoleUi() { log_.removeHandler(handler_); }

void ConsoleUi::VerboseSink::write(support::Stream, std::string_view text) {
    if (ui_.choices_.verbose && !text.empty()) ui_.print(support::Stream::Err, text);
}

void ConsoleUi::print(support::Stream stream, std::string_view text) {
    std::lock_guard lock(mutex_);
    if (outputFailure_) return;
    try {
        // Whatever a chip, a robot or a file put into the text, the terminal
        // only shows it.
        terminal_.write(stream, safeText(text, {.keepLineBreaks = true}));
        terminal_.flush();
    } catch (...) {
        outputFailure_ = std::current_exception();
    }
}

std::exception_ptr ConsoleUi::outputFailure() const {
    std::lock_guard lock(mutex_);
    return outputFailure_;
}

void ConsoleUi::LogOutputBox(std::string_view data) {
    log_.info(verdict::userLogLine(data));
    std::string line(data);
    line += kLineSeparator;
    print(support::Stream::Out, line);
}

void ConsoleUi::StatusBox(bool passFail, int failCode) {
    std::string text;
    if (passFail) {
        log_.info(verdict::userLogLine(verdict::kPassLogText));
        text = std::string(kLineSeparator) + std::string(verdict::kPassBanner) + std::string(kLineSeparator);
    } else {
        const std::string message = failure::message(failCode, choices_.userGuideAddress);
        log_.info(verdict::userLogLine(message));
        // The message's two leading LFs set it off from the lines above.
        text = message.substr(1) + std::string(kLineSeparator) + std::string(verdict::kFailRule) +
               std::string(kLineSeparator);
    }
    print(support::Stream::Out, text);
}

// 10 stays 10, while -1 and 11 give 255. Without the upper bound 256 would reach the shell as 0, a
// success, because a POSIX exit status keeps the low eight bits.
int exitStatusFor(int code) { return code >= 0 && code <= failure::kUnknownRevision ? code : 255; }

}  // namespace app
