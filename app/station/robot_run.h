// One robot's update at the station: its own logger, UI, stages and update
// run on a thread of its own, seeing only its own port, so that a fault of
// this robot (a pulled cable, failing servos, a busy port) ends in this
// robot's verdict and touches no other robot's run.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/console_ui.h"
#include "app/port_detection.h"
#include "app/settings.h"
#include "app/station/robot_outcome.h"
#include "app/station/station_terminal.h"
#include "app/stages.h"
#include "support/cancel.h"

namespace app::station {

// Makes the stages for one robot's run (each run gets its own).
using StageFactory = std::function<UpdateStages()>;

class RobotRun {
public:
    // Starts the run at once. listPorts is the station's port list; the run
    // sees only the entry of `port` in it (none once the robot is gone).
    RobotRun(StationTerminal& terminal, const AppSettings& settings, const ConsoleChoices& choices,
             const StageFactory& stages, PortLister listPorts, std::string port);
    ~RobotRun();  // cancels and joins a run still going
    RobotRun(const RobotRun&) = delete;
    RobotRun& operator=(const RobotRun&) = delete;

    const std::string& port() const { return port_; }
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    // Asks the run to stop at its next chance; it is then reported as interrupted.
    void cancel();
    // Waits for the run's end and gives its outcome.
    RobotOutcome outcome();

private:
    void run(const AppSettings& settings, const ConsoleChoices& choices, const StageFactory& stages,
             PortLister listPorts);

    StationTerminal& terminal_;
    const std::string port_;
    const size_t row_;
    support::CancelSource cancel_;
    std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> finished_{false};
    RobotOutcome outcome_;
    std::thread thread_;
};

}  // namespace app::station
