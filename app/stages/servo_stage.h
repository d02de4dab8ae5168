// The servo stage, updateServos: after the flash stage has reset the robot
// into its new firmware, opens the robot's console, waits for it to boot,
// sends the servo update command and follows the console until the robot
// reports the servo update finished. Gives 0 (passed), 3 (the console could
// not be opened or written), 5 (no completion in time), 6 (a forced update
// that reached too few servos) or -1 (the robot's port vanished or changed,
// or the run was cancelled).
//
// The stage's loop runs on the window thread and keeps the window alive;
// its time limits are measured on the clock it is given (the steady clock
// in the program, a fast one in tests). Every ending after a successful open
// closes the console, joining its reader before the port is closed.
#pragma once

#include <memory>
#include <string>

#include "app/stages/robot_console_link.h"
#include "app/stages.h"
#include "app/stages/zem_console.h"
#include "support/clock.h"

namespace app {

// The console's speed and the stage's time limits, in seconds.
inline constexpr uint32_t kConsoleBaud = 115200;
inline constexpr double kBootWait = 25.0;
// The boot wait is shown counting down in steps of this many seconds.
inline constexpr int kBootCountdownStep = 5;
inline constexpr double kServoUpdateLimit = 350.0;
inline constexpr double kSettleTime = 1.0;
// The pause between two passes of the stage's loop.
inline constexpr double kServoPassPause = 0.01;
// Real time between the flasher's reset of the chip and the console's
// opening. Opening a port over RFC 2217 asserts DTR and RTS one after the
// other, and a chip that is still latching its boot strap reads the moment
// between as a request for its download mode; waiting out the strap latch
// lets the robot boot its firmware whatever the transport.
inline constexpr double kResetSettle = 0.1;

struct ServoStageOptions {
    std::shared_ptr<support::Clock> clock = support::systemClock();
    // How the console port is opened; empty: serial::openPort.
    PortOpener openPort;
};

class ServoStage {
public:
    explicit ServoStage(ServoStageOptions options = {});

    int updateServos(StageContext& stage, const std::string& COMPortNumber);

    // What the console has shown so far; remainingData lives on from one run to the next.
    const ZemConsole& console() const { return console_; }

private:
    enum class State { beforeServoUpdate, afterSendServoFW, done };

    ServoStageOptions options_;
    ZemConsole console_;
};

}  // namespace app
