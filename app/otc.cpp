// The application: its top-level window and the run behind the button.
#include "app/otc.h"

namespace app {

std::unique_ptr<TkWindow> OTC::makeMaster(const WindowOptions& window) {
    auto master = std::make_unique<TkWindow>(window);
    master->call({"wm", "geometry", ".", kWindowGeometry});
    master->call({"wm", "title", ".", kWindowTitle});
    master->call({"wm", "resizable", ".", "0", "0"});
    return master;
}

OTC::OTC(const WindowOptions& window, AppSettings settings, Logger& log, UpdateStages stages, PortLister listPorts,
         SoundPlayer& sound)
    : OTC_GUI(makeMaster(window), [this] { tovikUpdate(); }, log,
              GuiSettings{settings.BASE_DIR, settings.localFolderProbe, store::userGuideAddress(settings.store)}),
      run_(*this, std::move(settings), std::move(stages), std::move(listPorts), sound) {}

int OTC::tovikUpdate() {
    const int code = run_.tovikUpdate();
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
