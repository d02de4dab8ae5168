// The servo stage's state machine.
#include "app/stages/servo_stage.h"

#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "app/error_text.h"
#include "app/failure_codes.h"

namespace app {

// Drives the servo update as a loop over three states: wait for the boot, send the command and
// await the completion report, then let the console settle. The link's reader thread feeds
// received text to console_, while the loop on the calling thread polls its completed flag and
// pumps the window. The link is local to the run and console_ is a member, so the callback's
// target outlives the reader.
ServoStage::ServoStage(ServoStageOptions options) : options_(std::move(options)) {
    if (!options_.clock) options_.clock = support::systemClock();
}

int ServoStage::updateServos(StageContext& stage, const std::string& COMPortNumber) {
    UpdaterUi& ui = stage.ui;
    support::Clock& clock = *options_.clock;
    const std::string separator(kLineSeparator);
    ui.LogOutputBox(separator + "Initiating stage 2/2 (Servo Update)");

    // The window stays alive while the chip's boot strap settles.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::duration<double>(kResetSettle);
    // Runs on the steady clock and real sleeps, not on the stage's own clock, so a fast clock
    // cannot shorten it.
    while (std::chrono::steady_clock::now() < settled) {
        ui.pump();
        std::this_thread::sleep_for(std::chrono::duration<double>(kServoPassPause));
    }

    ConsoleLink link(options_.openPort);
    if (link.open(ui, COMPortNumber, kConsoleBaud, [this, &ui](std::string_view text) { console_.onRx(ui, text); }) !=
        0) {
        return failure::kComPortFailed;
    }
    const auto end = [&](int code) {
        ui.stopProgressBar();
        link.close();
        return code;
    };

    State state = State::beforeServoUpdate;
    double stateTime = clock.now();
    int64_t hwFwNumUpdatedExpected = 0;
    bool firstPass = true;
    int countdownShown = 0;  // the seconds of the boot wait last shown
    while (true) {
        // The robot's port must still be the only one, under the same name.
        const std::optional<std::string> port = stage.detectSerialPort();
        // Tested on every pass in every state, so losing the port while the finished update
        // settles still fails the run.
        if (!port || *port != COMPortNumber) return end(failure::kOtherError);
        if (firstPass) {
            ui.startProgressBar();
            firstPass = false;
        }
        ui.pump();
        if (stage.cancel.cancelled()) {
            ui._log().error("The servo update was cancelled: the window is closing");
            return end(failure::kOtherError);
        }

        if (state == State::beforeServoUpdate) {
            // The boot wait counts down in steps, so the user sees that the run goes on.
            const double left = kBootWait - (clock.now() - stateTime);
            // Rounds up to the next multiple of the step: 19.9 s left gives ceil(3.98) * 5 = 20,
            // shown until 15 s are left. At zero or below nothing is shown.
            const int shown = static_cast<int>(std::ceil(left / kBootCountdownStep)) * kBootCountdownStep;
            if (shown > 0 && shown != countdownShown) {
                ui.LogOutputBox(fmt::format("  Waiting for Tovik to start: {} s", shown));
                countdownShown = shown;
            }
        }
        if (state == State::beforeServoUpdate && clock.now() - stateTime > kBootWait) {
            ui.LogOutputBox("  Updating Servos. This can take up to 5 minutes." + separator +
                            "    Please wait until you see a pass or fail");
            const bool forced = ui.servoForce();
            // Clears the counts and completed flag of an earlier run. It has to precede the send,
            // or a quick report could be wiped out.
            console_.prepareForCommand(forced);
            // With 0 expected, an unforced run that reports no updated servos still passes the
            // count check below.
            hwFwNumUpdatedExpected = forced ? kForcedServoCount : 0;
            if (forced) ui.LogOutputBox("    Forcing servo update");
            try {
                link.send(forced ? kForcedServoUpdateCommand : kServoUpdateCommand);
            } catch (...) {
                ui._log().error("Could not send the servo update command:", describeError(std::current_exception()));
                return end(failure::kComPortFailed);
            }
            state = State::afterSendServoFW;
            // The update limit counts from the sending of the command, not from the start of the
            // stage.
            stateTime = clock.now();
        }
        if (state == State::afterSendServoFW) {
            // Completion is tested before the time limit, so a report already in when the limit
            // passes still counts.
            if (console_.hwFwUpdateCompleted()) {
                state = State::done;
                stateTime = clock.now();
            } else if (clock.now() - stateTime > kServoUpdateLimit) {
                return end(failure::kServoTimedOut);
            }
        }
        // The reader keeps running during this wait, so late lines still reach the log and a
        // further completion line replaces the counts.
        if (state == State::done && clock.now() - stateTime > kSettleTime) {
            ui.LogOutputBox("  Servos have been updated");
            // Called for its effect, with the result dropped: once the reader is joined, the
            // counts tested next can no longer change.
            end(failure::kPass);
            if (console_.hwFwNumUpdated() < hwFwNumUpdatedExpected) return failure::kTooFewServos;
            // A completion that reports failed servos is no success either.
            if (console_.hwFwNumFailed() > 0) return failure::kTooFewServos;
            ui.LogOutputBox("Stage 2/2 (Servo Update) completed successfully!");
            return failure::kPass;
        }
        clock.sleep(kServoPassPause);
    }
}

}  // namespace app
