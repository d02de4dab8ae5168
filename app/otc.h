// The updater application: the window with the update run behind its
// button. Builds the top-level window ("800x450" at 96 dpi, scaled with Tk's
// scaling on finer screens, and taller where the left column needs it during
// a run; "Tovik V2 Over the Cable Updater") and the window on it, and runs one
// update per button press.
// Closing the window during a run asks the user first; closing anyway asks
// the run's stages to stop and closes the window once the run has ended.
#pragma once

#include <memory>

#include "app/otc_gui.h"
#include "app/update_run.h"

namespace app {

// The window's size at 96 dpi.
inline constexpr int kWindowWidth = 800;
inline constexpr int kWindowHeight = 450;
inline constexpr std::string_view kWindowTitle = "Tovik V2 Over the Cable Updater";
// Kept in BASE_DIR when the window was closed during the flash stage, until
// a run ends in view of the user; while it is there, each start says so.
inline constexpr std::string_view kUnfinishedMarker = ".update_unfinished";
inline constexpr std::string_view kUnfinishedNote =
    "The last update did not finish: Tovik may not start until it is updated. Run the update again.";
// Asked when the window is closed during a run.
inline constexpr std::string_view kCloseQuestionTitle = "Update in progress";
inline constexpr std::string_view kCloseQuestion =
    "An update is running. If you close the window now, the update stops, and Tovik may not start until the update "
    "is run again.\n\nClose the window anyway?";

class OTC : public OTC_GUI {
public:
    OTC(const WindowOptions& window, AppSettings settings, Logger& log, UpdateStages stages, PortLister listPorts,
        SoundPlayer& sound);

    // The update button's command: one run; gives its failure code.
    int tovikUpdate();
    std::optional<std::string> detectSerialPort() { return run_.detectSerialPort(); }
    std::filesystem::path fwPath() const { return run_.fwPath(); }
    UpdateRun& updateRun() { return run_; }

protected:
    bool closeAllowed() override;

private:
    static std::unique_ptr<TkWindow> makeMaster(const WindowOptions& window);
    std::filesystem::path unfinishedMarker() const;
    // Makes the window as tall as the left column asks for during a run
    // (with the busy indicator), when that is more than the standard height.
    void fitHeightToColumn();

    UpdateRun run_;
};

}  // namespace app
