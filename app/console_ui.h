// The update run without a window, for machines without a display and for
// production lines: the user log goes to standard output, the verbose log
// (records and the tools' printed output) to standard error when asked for,
// and the verdict ends the process with the failure code as exit status.
#pragma once

#include <exception>
#include <mutex>
#include <string>

#include "app/logger.h"
#include "app/store/settings.h"
#include "app/updater_ui.h"
#include "support/output_sink.h"

namespace app {

struct ConsoleChoices {
    std::string source = "remote";  // "local" or "remote"
    bool servoForce = false;
    bool verbose = false;           // also print the verbose log
    // Ends the message of FAIL 1.
    std::string userGuideAddress = store::userGuideAddress(store::Settings{});
};

class ConsoleUi final : public UpdaterUi {
public:
    // terminal: where the logs are printed (the process's streams in the program).
    ConsoleUi(support::OutputSink& terminal, Logger& log, ConsoleChoices choices);
    ~ConsoleUi() override;
    ConsoleUi(const ConsoleUi&) = delete;
    ConsoleUi& operator=(const ConsoleUi&) = delete;

    void LogOutputBox(std::string_view data) override;
    void StatusBox(bool passFail, int failCode = 0) override;
    void ResetStatusBox() override {}
    void setUpdateButtonState(ButtonState) override {}
    void startProgressBar() override {}
    void stopProgressBar() override {}
    std::string fwLocation() const override { return choices_.source; }
    bool servoForce() const override { return choices_.servoForce; }
    void pump() override {}
    support::OutputSink& verboseWriter() override { return verbose_; }
    Logger& _log() override { return log_; }

    // The first failure to print, if any: the run's output is then incomplete.
    std::exception_ptr outputFailure() const;

private:
    // The verbose log: printed on standard error when asked for, else dropped.
    class VerboseSink final : public support::OutputSink {
    public:
        explicit VerboseSink(ConsoleUi& ui) : ui_(ui) {}
        void write(support::Stream stream, std::string_view text) override;
        bool isatty() const override { return false; }

    private:
        ConsoleUi& ui_;
    };
    class Handler;

    void print(support::Stream stream, std::string_view text);

    support::OutputSink& terminal_;
    Logger& log_;
    ConsoleChoices choices_;
    VerboseSink verbose_;
    std::shared_ptr<LogHandler> handler_;
    mutable std::mutex mutex_;
    std::exception_ptr outputFailure_;
};

// The exit status for a run's failure code: the code itself from 0 to 10,
// 255 for "Other Error" (the servo stage's -1 and any other value).
int exitStatusFor(int code);

}  // namespace app
