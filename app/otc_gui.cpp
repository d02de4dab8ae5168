// Building the window and showing what a run reports.
#include "app/otc_gui.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/failure_codes.h"
#include "app/store/firmware_set.h"
#include "app/verdict_text.h"
#include "app/version.h"
#include "support/atomic_file.h"

namespace app {

namespace {

// Builds the updater's window from Tk commands and shows in it what a run reports. Buttons and
// window events come in through the ::tovik commands, which call back into this object. Messages
// go the other way: LogOutputBox and the status methods hand their work to the window thread and
// pump the window, so that the text appears while a run is still busy. Log records reach the
// verbose box through a handler that is added while building and must leave the logger before the
// box is gone.
std::string repeat(std::string_view text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

}  // namespace

OTC_GUI::OTC_GUI(std::unique_ptr<TkWindow> master, std::function<void()> updateFunction, Logger& log,
                 const GuiSettings& settings)
    : master_(std::move(master)),
      updateFunction_(std::move(updateFunction)),
      log_(log),
      outputBox_(*master_, std::string(widgets::OutputBox)),
      verboseOutputBox_(*master_, std::string(widgets::verboseOutputBox)),
      verboseWriter_(verboseOutputBox_),
      userGuideAddress_(settings.userGuideAddress) {
    try {
        build(settings);
    } catch (const WindowError& error) {
        // The destructor doesn't run for an object whose constructor throws, so the handler has to
        // be removed here as well. It is null if building failed before the logs were set up.
        if (handler_) log_.removeHandler(handler_);
        throw WindowError(std::string("cannot build the window: ") + error.what());
    }
}

OTC_GUI::~OTC_GUI() {
    // The logger is only referenced and can outlive the window, so it must not keep a handler that
    // writes into this window's box.
    if (handler_) log_.removeHandler(handler_);
}

void OTC_GUI::build(const GuiSettings& settings) {
    TkWindow& w = *master_;
    w.createCommand("::tovik::update", [this](const std::vector<std::string>&) {
        if (updateFunction_) updateFunction_();
    });
    w.createCommand("::tovik::switchOutputBox", [this](const std::vector<std::string>&) { switchOutputBox(); });
    w.createCommand("::tovik::copyLog", [this](const std::vector<std::string>&) { copyLog(); });
    w.createCommand("::tovik::saveLog", [this](const std::vector<std::string>&) { saveLog(); });
    dialogs_.askYesNo = [this](const std::string& title, const std::string& message) {
        return master_->call({"tk_messageBox", "-parent", ".", "-type", "yesno", "-icon", "warning", "-default", "no",
                              "-title", title, "-message", message}) == "yes";
    };
    dialogs_.chooseSaveFile = [this]() -> std::optional<std::filesystem::path> {
        const std::string chosen = master_->call({"tk_getSaveFile", "-parent", ".", "-title", "Save log",
                                                  "-initialfile", "tovik-update-log.txt", "-defaultextension", ".txt"});
        if (chosen.empty()) return std::nullopt;
        return std::filesystem::path(chosen);
    };
    w.createCommand("::tovik::close", [this](const std::vector<std::string>&) {
        if (closeAllowed()) {
            closeNow();
        } else {
            closePending_ = true;
        }
    });
    w.onBackgroundError([this](const std::string& message) {
        log_.error("Unexpected error in a window event:", message);
    });

    w.eval("ttk::style theme use clam");
    w.call({"ttk::style", "configure", "blue.Horizontal.TProgressbar", "-foreground", colours::kRunning, "-background",
            colours::kRunning});

    // The verdict's font: the default one, larger and bold.
    w.eval("font create ::tovik::verdictFont {*}[font actual TkDefaultFont]");
    w.call({"font", "configure", "::tovik::verdictFont", "-size", "14", "-weight", "bold"});

    // The logs on the right, each with its scrollbar.
    w.call({"frame", widgets::OutputFrame, "-height", w.scaledText(450), "-width", w.scaledText(800)});
    w.call({"pack", widgets::OutputFrame, "-side", "right", "-fill", "both", "-expand", "1"});
    for (const auto& [box, bar] : {std::pair{widgets::OutputBox, widgets::OutputScrollbar},
                                   std::pair{widgets::verboseOutputBox, widgets::verboseOutputScrollbar}}) {
        w.call({"text", box, "-background", "white", "-state", "disabled", "-wrap", "word", "-yscrollcommand",
                std::string(bar) + " set"});
        w.call({"scrollbar", bar, "-orient", "vertical", "-width", w.scaledText(12), "-command",
                std::string(box) + " yview"});
    }
    w.setVar(std::string(variables::showVerboseOutput), "0");
    w.call({"checkbutton", widgets::verbosityCheckbox, "-text", "Show verbose output", "-variable",
            variables::showVerboseOutput, "-onvalue", "1", "-offvalue", "0", "-command", "::tovik::switchOutputBox"});
    // The row under the logs: the switch and the two log actions.
    w.call({"frame", widgets::logActions});
    w.call({"pack", widgets::logActions, "-side", "bottom"});
    w.call({"button", widgets::copyLogButton, "-text", "Copy log", "-command", "::tovik::copyLog"});
    w.call({"button", widgets::saveLogButton, "-text", "Save log\u2026", "-command", "::tovik::saveLog"});
    w.call({"pack", widgets::verbosityCheckbox, widgets::copyLogButton, widgets::saveLogButton, "-in",
            widgets::logActions, "-side", "left", "-padx", w.scaledText(5)});
    // Made before the row's frame, the switch would be drawn under it.
    w.call({"raise", widgets::verbosityCheckbox, widgets::logActions});
    w.call({"pack", widgets::OutputScrollbar, "-side", "right", "-fill", "y"});
    w.call({"pack", widgets::OutputBox, "-fill", "both", "-expand", "1"});
    handler_ = std::make_shared<TextBoxHandler>(verboseOutputBox_, std::string(LOG_FORMATTER));
    log_.addHandler(handler_);

    // The controls on the left, stacked from the top.
    w.call({"frame", widgets::leftFrame, "-height", w.scaledText(450), "-width", w.scaledText(400)});
    // The column keeps its natural width; the logs take what is left (their
    // default size is wider than the window has room for).
    w.call({"pack", widgets::leftFrame, "-side", "left", "-fill", "y", "-before", widgets::OutputFrame});
    w.setVar(std::string(variables::fwLocation), kSourceRemote);
    std::error_code ignored;
    if (std::filesystem::is_directory(settings.localFolderProbe, ignored)) {
        w.setVar(std::string(variables::fwLocation), kSourceLocal);
        w.call({"label", widgets::sourceLabel, "-text", "Firmware Source:"});
        w.call({"pack", widgets::sourceLabel, "-anchor", "w"});
        w.call({"radiobutton", widgets::fwSelectRadioLocal, "-text", "Local", "-variable", variables::fwLocation,
                "-value", kSourceLocal});
        w.call({"pack", widgets::fwSelectRadioLocal, "-anchor", "w"});
        w.call({"radiobutton", widgets::fwSelectRadioRemote, "-text", "Remote", "-variable", variables::fwLocation,
                "-value", kSourceRemote});
        w.call({"pack", widgets::fwSelectRadioRemote, "-anchor", "w"});
    }
    w.setVar(std::string(variables::servoForce), "0");
    w.call({"checkbutton", widgets::servoForceCheck, "-text", "Require servo update", "-variable",
            variables::servoForce, "-onvalue", "1", "-offvalue", "0"});
    w.call({"pack", widgets::servoForceCheck, "-pady", "0 " + w.scaledText(20)});

    // The logo at half size at 96 dpi (every second pixel in each
    // direction), three quarters near 1.5 times that, whole near twice. The
    // images live in the interpreter as long as the window does; the whole
    // logo is the window's icon.
    const std::string logoPath = settings.logoFile.string();
    w.call({"image", "create", "photo", "::tovik::logoFile", "-file", logoPath});
    w.call({"image", "create", "photo", "::tovik::logo"});
    const double scale = w.scale();
    const auto [zoom, subsample] = scale < 1.25   ? std::pair{"1", "2"}
                                   : scale < 1.75 ? std::pair{"3", "4"}
                                                  : std::pair{"1", "1"};
    w.call({"::tovik::logo", "copy", "::tovik::logoFile", "-zoom", zoom, zoom, "-subsample", subsample, subsample});
    w.call({"wm", "iconphoto", ".", "-default", "::tovik::logoFile"});
    w.call({"label", widgets::imageLabel, "-image", "::tovik::logo"});
    w.call({"pack", widgets::imageLabel});

    w.call({"label", widgets::ApplicationName, "-text", "Tovik V2 OTC Updater"});
    w.call({"pack", widgets::ApplicationName});
    w.call({"label", widgets::VersionNumber, "-text", OTC_UPDATER_VERSION});
    w.call({"pack", widgets::VersionNumber});
    w.call({"button", widgets::testButton, "-text", "Update Tovik", "-height", "3", "-width", "10", "-command",
            "::tovik::update"});
    w.call({"pack", widgets::testButton});
    w.call({"label", widgets::Status, "-width", "20", "-height", "3", "-text", "", "-font", "::tovik::verdictFont"});
    w.call({"pack", widgets::Status, "-side", "bottom"});
    w.call({"ttk::progressbar", widgets::progressBar, "-orient", "horizontal", "-length", w.scaledText(100), "-mode",
            "indeterminate", "-style", "blue.Horizontal.TProgressbar"});

    w.eval("wm protocol . WM_DELETE_WINDOW ::tovik::close");
}

void OTC_GUI::LogOutputBox(std::string_view data) {
    std::string line(data);
    log_.info(verdict::userLogLine(line));
    master_->runOnWindowThread([this, line = std::move(line)] {
        outputBox_.appendNow("\n" + line);
        outputdata_ = line;
        master_->pump();
    });
}

void OTC_GUI::StatusBox(bool passFail, int failCode) {
    master_->runOnWindowThread([this, passFail, failCode] {
        std::string text;
        if (passFail) {
            setStatus(verdict::kPassStatus, colours::kPassed);
            log_.info(verdict::userLogLine(verdict::kPassLogText));
            text = repeat(kLineSeparator, 2) + std::string(verdict::kPassBanner) + repeat(kLineSeparator, 3);
        } else {
            setStatus(verdict::kFailStatus, colours::kFailed);
            const std::string message = failure::message(failCode, userGuideAddress_);
            log_.info(verdict::userLogLine(message));
            text = message + std::string(kLineSeparator) + std::string(verdict::kFailRule) + repeat(kLineSeparator, 3);
        }
        outputBox_.appendNow(text);
        master_->pump();
    });
}

void OTC_GUI::ResetStatusBox() {
    master_->runOnWindowThread([this] {
        setStatus("Updating", colours::kRunning);
        master_->pump();
    });
}

// Makes no thread switch of its own. Both callers are already inside runOnWindowThread.
void OTC_GUI::setStatus(std::string_view text, std::string_view background) {
    master_->call({widgets::Status, "configure", "-text", text, "-background", background});
}

void OTC_GUI::setUpdateButtonState(ButtonState state) {
    master_->call({widgets::testButton, "configure", "-state", state == ButtonState::Normal ? "normal" : "disabled"});
}

void OTC_GUI::startProgressBar() {
    master_->call({"pack", widgets::progressBar, "-after", widgets::testButton, "-pady",
                   master_->scaledText(kProgressBarPadding)});
    master_->call({widgets::progressBar, "start"});
}

void OTC_GUI::stopProgressBar() {
    master_->call({widgets::progressBar, "stop"});
    // Forgetting only takes the bar out of the layout. The widget stays, and the next run can pack
    // it again.
    master_->call({"pack", "forget", widgets::progressBar});
}

std::string OTC_GUI::fwLocation() const {
    // Tk variables belong to the window's interpreter, so a worker thread must be given the value
    // and not ask for it. A call from the wrong thread throws instead of reading. servoForce keeps
    // the same rule.
    if (!master_->onWindowThread()) throw std::logic_error("the firmware source choice is read on the window thread only");
    return master_->getVar(std::string(variables::fwLocation));
}

bool OTC_GUI::servoForce() const {
    if (!master_->onWindowThread()) throw std::logic_error("the servo choice is read on the window thread only");
    return master_->getVar(std::string(variables::servoForce)) == "1";
}

void OTC_GUI::switchOutputBox() {
    const bool verbose = master_->getVar(std::string(variables::showVerboseOutput)) == "1";
    const std::string_view shown = verbose ? widgets::verboseOutputBox : widgets::OutputBox;
    const std::string_view hidden = verbose ? widgets::OutputBox : widgets::verboseOutputBox;
    const std::string_view shownBar = verbose ? widgets::verboseOutputScrollbar : widgets::OutputScrollbar;
    const std::string_view hiddenBar = verbose ? widgets::OutputScrollbar : widgets::verboseOutputScrollbar;
    master_->call({"pack", "forget", hidden, hiddenBar});
    master_->call({"pack", shownBar, "-side", "right", "-fill", "y"});
    master_->call({"pack", shown, "-fill", "both", "-expand", "1"});
}

void OTC_GUI::copyLog() {
    const bool verbose = master_->getVar(std::string(variables::showVerboseOutput)) == "1";
    master_->call({"clipboard", "clear"});
    master_->call({"clipboard", "append", "--", verbose ? verboseOutputBox_.text() : outputBox_.text()});
}

void OTC_GUI::saveLog() {
    const std::optional<std::filesystem::path> path = dialogs_.chooseSaveFile ? dialogs_.chooseSaveFile() : std::nullopt;
    if (!path) return;
    const std::string text = "User log" + std::string(kLineSeparator) + outputBox_.text() + std::string(kLineSeparator) +
                             "Verbose log" + std::string(kLineSeparator) + verboseOutputBox_.text();
    try {
        support::writeFileAtomically(path->string(), text);
        LogOutputBox("The log was saved to " + path->string());
    } catch (const support::ToolError& error) {
        LogOutputBox("The log could not be saved: " + std::string(error.what()));
    }
}

void OTC_GUI::closeNow() {
    // The flag is cleared first so that a remembered close is not carried out a second time.
    closePending_ = false;
    master_->destroy();
}

}  // namespace app
