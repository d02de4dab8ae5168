// What an update run needs of the user interface: the user log, the
// verdict, the update button, the busy indicator, the two choices, the pump,
// the writer for the tools' printed output and the logger. The window
// (OTC_GUI) and the console mode (ConsoleUi) both provide it, so one run
// drives either.
//
// LogOutputBox, StatusBox, the writer and the logger may be used from any
// thread: text made on another thread is handed to the UI's own thread and
// shown there, in order. Everything else is called on the UI's thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/logger.h"
#include "support/output_sink.h"

namespace app {

// Called over and over while a long call runs elsewhere (in the window: the pump).
using WaitTask = std::function<void()>;

enum class ButtonState { Normal, Disabled };

// The platform's line separator.
inline constexpr std::string_view kLineSeparator = "\n";

class UpdaterUi {
public:
    virtual ~UpdaterUi() = default;

    // Appends one line to the user log (with a "User log: " copy in the verbose log).
    virtual void LogOutputBox(std::string_view data) = 0;
    // Shows the verdict: PASS, or FAIL with the message of failCode.
    virtual void StatusBox(bool passFail, int failCode = 0) = 0;
    // Shows "Updating".
    virtual void ResetStatusBox() = 0;
    virtual void setUpdateButtonState(ButtonState state) = 0;
    virtual void startProgressBar() = 0;
    virtual void stopProgressBar() = 0;
    // The firmware source choice: "local" or "remote".
    virtual std::string fwLocation() const = 0;
    // The "Require servo update" choice.
    virtual bool servoForce() const = 0;
    // Keeps the interface alive during a long wait: shows what other threads
    // handed over and processes pending events. Does nothing off the UI's thread.
    virtual void pump() = 0;
    // The writer for the called tools' printed output (the verbose log); never a terminal.
    virtual support::OutputSink& verboseWriter() = 0;
    virtual Logger& _log() = 0;
    // The robot's factory MAC address ("24:0a:c4:01:02:03"), as the board
    // revision probe read it from the eFuses; may come from any thread. A
    // front end that names robots by it (the station) keeps it.
    virtual void robotIdentified(std::string_view /*mac*/) {}
    // The version of the firmware the robot runs before the update, when the
    // probe was asked to read it.
    virtual void installedFirmware(std::string_view /*version*/) {}
};

}  // namespace app
