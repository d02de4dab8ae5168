// One robot's view of the station: the UpdaterUi that its update run drives.
// User-log lines and the verdict go to the station's terminal under the
// robot's port and MAC; the run's records are printed as its verbose log
// when asked for; and on the way it keeps what the robot's summary row
// needs (MAC, firmware version the console named, first ERROR record).
#pragma once

#include <mutex>
#include <string>

#include "app/console_ui.h"
#include "app/logger.h"
#include "app/station/station_terminal.h"
#include "app/updater_ui.h"

namespace app::station {

class RobotUi final : public UpdaterUi {
public:
    RobotUi(StationTerminal& terminal, size_t row, Logger& log, const ConsoleChoices& choices);
    ~RobotUi() override;
    RobotUi(const RobotUi&) = delete;
    RobotUi& operator=(const RobotUi&) = delete;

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
    void robotIdentified(std::string_view mac) override;
    void installedFirmware(std::string_view version) override;

    std::string mac() const;
    std::string firmwareBefore() const;
    std::string firmwareAfter() const;
    std::string failureRecord() const;

private:
    // The tools' printed output: whole lines to the verbose log.
    class VerboseSink final : public support::OutputSink {
    public:
        explicit VerboseSink(RobotUi& ui) : ui_(ui) {}
        void write(support::Stream stream, std::string_view text) override;
        bool isatty() const override { return false; }

    private:
        RobotUi& ui_;
        std::mutex mutex_;
        std::string pending_;
    };
    class Handler;

    void noteRecord(const LogRecord& record);

    StationTerminal& terminal_;
    const size_t row_;
    Logger& log_;
    ConsoleChoices choices_;
    VerboseSink verbose_;
    std::shared_ptr<LogHandler> handler_;
    mutable std::mutex mutex_;
    std::string mac_;
    std::string firmwareBefore_;
    std::string firmwareAfter_;
    std::string failureRecord_;
};

}  // namespace app::station
