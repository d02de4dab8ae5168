// The application: its top-level window and the run behind the button.
#include "app/otc.h"

#include <system_error>

#include "support/atomic_file.h"

namespace app {

std::unique_ptr<TkWindow> OTC::makeMaster(const WindowOptions& window) {
    auto master = std::make_unique<TkWindow>(window);
    const std::string geometry = master->scaledText(kWindowWidth) + "x" + master->scaledText(kWindowHeight);
    master->call({"wm", "geometry", ".", geometry});
    master->call({"wm", "title", ".", kWindowTitle});
    master->call({"wm", "resizable", ".", "0", "0"});
    return master;
}

OTC::OTC(const WindowOptions& window, AppSettings settings, Logger& log, UpdateStages stages, PortLister listPorts,
         SoundPlayer& sound)
    : OTC_GUI(makeMaster(window), [this] { tovikUpdate(); }, log,
              GuiSettings{settings.logoFile, settings.localFolderProbe, store::userGuideAddress(settings.store)}),
      run_(*this, std::move(settings), std::move(stages), std::move(listPorts), sound) {
    std::error_code ignored;
    if (std::filesystem::exists(unfinishedMarker(), ignored)) LogOutputBox(kUnfinishedNote);
    fitHeightToColumn();
}

std::filesystem::path OTC::unfinishedMarker() const { return run_.settings().BASE_DIR / kUnfinishedMarker; }

void OTC::fitHeightToColumn() {
    // With the source choice shown, the standard height leaves the status
    // label short of its lines while the busy indicator shows.
    TkWindow& w = master();
    w.eval("update idletasks");
    const int column = std::stoi(w.call({"winfo", "reqheight", widgets::leftFrame})) +
                       std::stoi(w.call({"winfo", "reqheight", widgets::progressBar})) +
                       2 * w.scaled(kProgressBarPadding);
    if (column <= w.scaled(kWindowHeight)) return;
    w.call({"wm", "geometry", ".", w.scaledText(kWindowWidth) + "x" + std::to_string(column)});
}

int OTC::tovikUpdate() {
    const int code = run_.tovikUpdate();
    std::error_code ignored;
    if (run_.cancelled() && run_.flashStarted()) {
        // Closed during the flash stage: the robot may not start, and the next start says so.
        try {
            // An installed updater's data folder exists only once it has downloaded something.
            std::filesystem::create_directories(run_.settings().BASE_DIR, ignored);
            support::writeFileAtomically(unfinishedMarker().string(), "The window was closed during the flash stage.\n");
        } catch (const support::ToolError& error) {
            _log().warning(std::string("Could not note that the update did not finish: ") + error.what());
        }
    } else if (!run_.cancelled()) {
        // The user saw how the run ended: nothing is left unsaid.
        std::filesystem::remove(unfinishedMarker(), ignored);
    }
    if (closePending() && run_.cancelled()) closeNow();
    return code;
}

bool OTC::closeAllowed() {
    if (!run_.running()) return true;
    // Closing stops the run: the robot may be left without a whole firmware.
    if (dialogs_.askYesNo && !dialogs_.askYesNo(std::string(kCloseQuestionTitle), std::string(kCloseQuestion))) {
        return false;
    }
    run_.cancel();
    return false;
}

}  // namespace app
