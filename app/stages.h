// The seam between the update run and its stages: the board revision probe,
// the release store, the flash stage and the servo stage. The run calls them
// in a fixed order and turns what they give into the verdict; each stage
// gets a StageContext with what it may use.
//
// Plugging a stage in:
//
//     app::UpdateStages stages = app::unavailableStages();
//     stages.espFlash = [](app::StageContext& stage, const std::string& port) {
//         stage.ui.LogOutputBox("Flashing");
//         auto [result, failure] = app::asyncCall(
//             [&](const support::ToolContext& tool) { flasher::main(args(stage.run), tool); },
//             stage.ui.verboseWriter(), stage.ui.verboseWriter(), [&] { stage.ui.pump(); },
//             stage.toolServices());
//         return failure ? app::failure::kFlashFailed : app::failure::kPass;
//     };
//
// A stage that throws is not left to chance: the run logs the error at
// ERROR and ends with the stage's own failure code (probe: FAIL 10 after
// the user-log line; release store: FAIL 4; flash: FAIL 2; servos: "Other Error").
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/async_call.h"
#include "app/settings.h"
#include "app/store/run_state.h"
#include "app/updater_ui.h"
#include "support/cancel.h"
#include "support/output_sink.h"

namespace app {

struct StageContext {
    UpdaterUi& ui;
    RunState& run;
    const AppSettings& settings;
    // Set when the window is closed during the run: stop at the next chance.
    support::CancelToken cancel;
    // The run's port detection: shows FAIL 7 or 8 itself when it gives nothing.
    std::function<std::optional<std::string>()> detectSerialPort;

    // What a tool run of the stage should see besides its sink (through
    // asyncCall, or in a support::ToolContext of its own).
    support::ToolServices toolServices() const {
        support::ToolServices services;
        services.env = settings.env;
        services.cancel = cancel;
        return services;
    }
};

struct UpdateStages {
    // Gives 1, 2 or nothing; may throw. logfile receives what the eFuse read
    // prints; waitTask is called while it runs.
    std::function<std::optional<int>(StageContext& stage, const std::string& port, support::OutputSink& logfile,
                                     const WaitTask& waitTask)>
        findZemHardwareRevision;
    // The release store steps (remote source only): 0 lets the run go on
    // with the files in the run's folder; 1 or 4 ends it with that verdict.
    // May clear and set the firmware set's needs-download flags.
    std::function<int(StageContext& stage)> fetchRelease;
    // Judges the five files in the run's folder before they are flashed:
    // nothing when they may be, else what is wrong, naming the file (the run
    // ends with FAIL 9). Empty: no check.
    std::function<std::optional<std::string>(StageContext& stage)> checkFirmware;
    // Writes the five files: 0 or 2.
    std::function<int(StageContext& stage, const std::string& port)> espFlash;
    // The servo update through the robot's console: 0, 3, 5, 6 or -1.
    std::function<int(StageContext& stage, const std::string& port)> updateServos;
};

// Stand-ins for stages this build does not have yet: each logs at ERROR that
// it is missing and fails the way the real stage fails (the probe throws,
// so the run ends with FAIL 10; the release store gives FAIL 4; the flash
// stage FAIL 2; the servo stage "Other Error").
UpdateStages unavailableStages();

}  // namespace app
