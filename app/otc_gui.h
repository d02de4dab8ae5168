// The updater's window: the firmware source choice, the servo option, the
// logo, name and version, the update button, the busy indicator and the
// status label (the verdict, in a larger bold font) on the left; the user log
// and the verbose log (one shown at a time, with the check box that switches
// them; each wraps at word boundaries and has its scrollbar) on the right.
// Sizes are given for 96 dpi and scaled with Tk's scaling (TkWindow::scale);
// the logo, which is also the window's icon, is shown at 128, 192 or 256
// pixels as the scale nears 1, 1.5 or 2. It is the
// window's implementation of the UI an update run talks to.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/logger.h"
#include "app/storage.h"
#include "app/store/settings.h"
#include "app/text_box.h"
#include "app/tk_window.h"
#include "app/updater_ui.h"

namespace app {

// The widgets' path names, after the window's members.
namespace widgets {
inline constexpr std::string_view OutputFrame = ".outputFrame";
inline constexpr std::string_view OutputBox = ".outputFrame.outputBox";
inline constexpr std::string_view verboseOutputBox = ".outputFrame.verboseOutputBox";
inline constexpr std::string_view OutputScrollbar = ".outputFrame.outputScrollbar";
inline constexpr std::string_view verboseOutputScrollbar = ".outputFrame.verboseOutputScrollbar";
inline constexpr std::string_view verbosityCheckbox = ".outputFrame.verbosityCheckbox";
inline constexpr std::string_view logActions = ".outputFrame.logActions";
inline constexpr std::string_view copyLogButton = ".outputFrame.copyLogButton";
inline constexpr std::string_view saveLogButton = ".outputFrame.saveLogButton";
inline constexpr std::string_view leftFrame = ".leftFrame";
inline constexpr std::string_view sourceLabel = ".leftFrame.sourceLabel";
inline constexpr std::string_view fwSelectRadioLocal = ".leftFrame.fwSelectRadioLocal";
inline constexpr std::string_view fwSelectRadioRemote = ".leftFrame.fwSelectRadioRemote";
inline constexpr std::string_view servoForceCheck = ".leftFrame.servoForceCheck";
inline constexpr std::string_view imageLabel = ".leftFrame.imageLabel";
inline constexpr std::string_view ApplicationName = ".leftFrame.applicationName";
inline constexpr std::string_view VersionNumber = ".leftFrame.versionNumber";
inline constexpr std::string_view testButton = ".leftFrame.testButton";
inline constexpr std::string_view Status = ".leftFrame.status";
inline constexpr std::string_view progressBar = ".leftFrame.progressBar";
}  // namespace widgets

// The variables bound to the controls.
namespace variables {
inline constexpr std::string_view showVerboseOutput = "verboseOutputVar";
inline constexpr std::string_view fwLocation = "fwLocation";
inline constexpr std::string_view servoForce = "servoForce";
}  // namespace variables

// The status label's colours.
namespace colours {
inline constexpr std::string_view kRunning = "#37abc8";
inline constexpr std::string_view kPassed = "#2efc00";
inline constexpr std::string_view kFailed = "#fc0313";
}  // namespace colours

// The room above and below the busy indicator, at 96 dpi.
inline constexpr int kProgressBarPadding = 20;

struct GuiSettings {
    std::filesystem::path logoFile;  // also the window's icon
    // Offers the source choice (set to "local") when this folder exists.
    std::filesystem::path localFolderProbe = "./localFirmware";
    // Ends the message of FAIL 1.
    std::string userGuideAddress = store::userGuideAddress(store::Settings{});
};

// The window's questions to the user, replaceable so that tests can answer
// them: a yes/no question (true for yes) and the file to save the logs in
// (nothing when the user cancels).
struct WindowDialogs {
    std::function<bool(const std::string& title, const std::string& message)> askYesNo;
    std::function<std::optional<std::filesystem::path>()> chooseSaveFile;
};

class OTC_GUI : public UpdaterUi {
public:
    // Builds the window on master (made by the application with its size and
    // title); updateFunction is the update button's command. Throws
    // WindowError when the window cannot be built (the logo cannot be read, say).
    OTC_GUI(std::unique_ptr<TkWindow> master, std::function<void()> updateFunction, Logger& log,
            const GuiSettings& settings);
    ~OTC_GUI() override;
    OTC_GUI(const OTC_GUI&) = delete;
    OTC_GUI& operator=(const OTC_GUI&) = delete;

    void LogOutputBox(std::string_view data) override;
    void StatusBox(bool passFail, int failCode = 0) override;
    void ResetStatusBox() override;
    void setUpdateButtonState(ButtonState state) override;
    void startProgressBar() override;
    void stopProgressBar() override;
    std::string fwLocation() const override;
    bool servoForce() const override;
    void pump() override { master_->pump(); }
    support::OutputSink& verboseWriter() override { return verboseWriter_; }
    Logger& _log() override { return log_; }

    // Shows the verbose log when its check box is on, the user log otherwise.
    void switchOutputBox();
    // "Copy log": the log shown now onto the clipboard.
    void copyLog();
    // "Save log…": both logs into the file the user names; nothing without a name.
    void saveLog();
    void setDialogs(WindowDialogs dialogs) { dialogs_ = std::move(dialogs); }

    TkWindow& master() { return *master_; }
    // Runs the window's event loop until the window is closed.
    void mainloop() { master_->mainLoop(); }

    // The text last appended by LogOutputBox.
    const std::string& outputdata() const { return outputdata_; }
    std::string userLogText() const { return outputBox_.text(); }
    std::string verboseLogText() const { return verboseOutputBox_.text(); }

protected:
    // Asked when the user closes the window: true lets it close now;
    // otherwise it closes when closePending() is acted on.
    virtual bool closeAllowed() { return true; }
    bool closePending() const { return closePending_; }
    void closeNow();

private:
    void build(const GuiSettings& settings);
    void setStatus(std::string_view text, std::string_view background);

    std::unique_ptr<TkWindow> master_;
    std::function<void()> updateFunction_;
    Logger& log_;
    TextBox outputBox_;
    TextBox verboseOutputBox_;
    TextBoxWriter verboseWriter_;
    std::shared_ptr<TextBoxHandler> handler_;
    std::string outputdata_;
    std::string userGuideAddress_;
    bool closePending_ = false;

protected:
    WindowDialogs dialogs_;
};

}  // namespace app
