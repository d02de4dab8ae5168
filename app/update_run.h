// The update run: from the button press to the verdict. Finds the robot's
// port, learns the board revision, makes the firmware available, flashes
// it, updates the servos and shows PASS or FAIL with its reason, through
// whichever UI it is given (the window or the console). Every run ends in
// one verdict (two only when the servo stage's port check finds no robot
// port or several) and gives the UI back its enabled update button.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/port_detection.h"
#include "app/settings.h"
#include "app/sound.h"
#include "app/stages.h"
#include "app/store/run_state.h"
#include "app/updater_ui.h"
#include "support/cancel.h"

namespace app {

class UpdateRun {
public:
    UpdateRun(UpdaterUi& ui, AppSettings settings, UpdateStages stages, PortLister listPorts, SoundPlayer& sound);

    // One update run; gives its failure code (0 on PASS). A call while a
    // run is in progress does nothing and gives -1.
    int tovikUpdate();
    // The same, stopped through `cancel` (a station cancels each robot's run
    // from its own thread) instead of through cancel().
    int tovikUpdate(support::CancelSource cancel);

    // The robot's port name, or nothing after showing FAIL 7 (no robot port)
    // or FAIL 8 (more than one).
    std::optional<std::string> detectSerialPort();
    // The local firmware folder for the local source, BASE_DIR joined with "downloadedFirmware" otherwise.
    std::filesystem::path fwPath() const;

    bool running() const { return running_; }
    // Asks the stages of the run in progress to stop at their next chance.
    void cancel() { cancel_.cancel(); }
    // Whether the run in progress (or the last one) was asked to stop.
    bool cancelled() const { return cancel_.token().cancelled(); }
    // Whether the run in progress (or the last one) reached the flash stage.
    bool flashStarted() const { return flashStarted_; }

    const RunState& state() const { return state_; }
    const AppSettings& settings() const { return settings_; }

private:
    int runSteps();
    int fail(int code);
    // Calls a stage; an error it throws is logged and becomes escapeCode.
    template <typename Call>
    int callStage(std::string_view name, int escapeCode, Call&& call);
    std::filesystem::path fwPathFor(std::string_view source) const;
    // Nothing when the run's files may be flashed; else the ERROR record's text.
    std::optional<std::string> checkReleaseBeforeFlash() const;
    void playSound();

    UpdaterUi& ui_;
    AppSettings settings_;
    UpdateStages stages_;
    PortLister listPorts_;
    SoundPlayer& sound_;
    RunState state_;
    support::CancelSource cancel_;
    bool running_ = false;
    bool verdictShown_ = false;
    bool flashStarted_ = false;
    int detectCode_ = 0;
};

}  // namespace app
