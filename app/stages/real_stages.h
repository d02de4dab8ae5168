// The updater's own stages plugged into the run: the board revision probe,
// the release store, the flash stage and the servo stage. The servo stage lives as long as the
// stages do, so an unfinished console line is kept from one run to the next.
//
//     app::OTC window(app::WindowOptions{}, settings, log, app::realStages(), serial::listPorts, sound);
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "app/stages/flash_stage.h"
#include "app/stages/servo_stage.h"
#include "app/stages.h"
#include "loader/link_context.h"

namespace app {

struct RealStageOptions {
    // The probe's link services (its serial ports); empty: the process's.
    loader::LinkServices probeLink;
    // The probe also reads which firmware the robot runs (the station's summary shows it).
    bool readInstalledFirmware = false;
    FlashStageOptions flash;
    ServoStageOptions servo;
};

UpdateStages realStages(RealStageOptions options = {});

// How long a run waits for the lock on its release folder ("rev2.lock"
// beside "rev2"), which another run holds while it fetches the release or
// flashes from it.
inline constexpr std::chrono::minutes kReleaseLockWait{20};
std::string releaseLockPath(const RunState& run);

}  // namespace app
