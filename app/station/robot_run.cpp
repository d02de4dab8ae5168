// Running one robot's update on its own thread.
#include "app/station/robot_run.h"

#include "app/error_text.h"
#include "app/failure_codes.h"
#include "app/station/robot_ui.h"
#include "app/update_run.h"

namespace app::station {

namespace {

// A bench of robots chiming at every PASS helps nobody: the station is silent.
class SilentSound final : public SoundPlayer {
public:
    void play(const std::filesystem::path&, const WaitTask&) override {}
};

}  // namespace

// row_ is initialised from port_, not from port, which has been moved from by then; this relies on
// port_ being declared before row_.
RobotRun::RobotRun(StationTerminal& terminal, const AppSettings& settings, const ConsoleChoices& choices,
                   const StageFactory& stages, PortLister listPorts, std::string port)
    : terminal_(terminal), port_(std::move(port)), row_(terminal.addRobot(port_)) {
    outcome_.port = port_;
    outcome_.started = std::chrono::system_clock::now();
    // The thread starts last, when the fields it uses are ready. Settings, choices and the stage
    // factory are copied into it, as the caller's objects may be gone before the run ends; the
    // terminal is held by reference and must outlive the run.
    thread_ = std::thread([this, settings, choices, stages, listPorts = std::move(listPorts)]() mutable {
        run(settings, choices, stages, std::move(listPorts));
    });
}

RobotRun::~RobotRun() {
    // Destroying a std::thread that is still joinable ends the whole process. After outcome() has
    // joined it there is nothing left to do.
    if (thread_.joinable()) {
        cancel();
        thread_.join();
    }
}

void RobotRun::cancel() {
    // The flag is set before the token is cancelled, so a run that stops because of the token
    // finds the flag set when it fills in its outcome.
    cancelRequested_.store(true, std::memory_order_release);
    cancel_.cancel();
}

void RobotRun::run(const AppSettings& settings, const ConsoleChoices& choices, const StageFactory& stages,
                   PortLister listPorts) {
    const auto start = std::chrono::steady_clock::now();
    // The logger is declared before the UI and so is destroyed after it: the UI's destructor still
    // has to remove its handler from it.
    Logger log;
    RobotUi ui(terminal_, row_, log, choices);
    SilentSound sound;
    // The run finds exactly this robot's port while it is plugged in, and
    // none once its cable is pulled: its port checks then fail on their own.
    PortLister ownPort = [listPorts = std::move(listPorts), port = port_] {
        std::vector<serial::PortInfo> own;
        for (serial::PortInfo& info : listPorts()) {
            if (info.device == port) own.push_back(std::move(info));
        }
        return own;
    };
    // This code stands if an exception cuts the run short before tovikUpdate returns.
    int code = failure::kOtherError;
    std::optional<int> revision;
    try {
        UpdateRun run(ui, settings, stages(), std::move(ownPort), sound);
        code = run.tovikUpdate(cancel_);
        revision = run.state().zemRevision;
    } catch (...) {
        // An exception leaving a thread's function would end the process and with it the other
        // robots' runs. Logged here, it also becomes the failure record unless an earlier ERROR
        // record was kept.
        log.error("The robot's update could not run:", describeError(std::current_exception()));
    }
    outcome_.code = code;
    outcome_.revision = revision;
    outcome_.mac = ui.mac();
    outcome_.firmwareBefore = ui.firmwareBefore();
    outcome_.firmwareAfter = ui.firmwareAfter();
    outcome_.failureRecord = code == failure::kPass ? std::string() : ui.failureRecord();
    // A run that passed in spite of a late cancel counts as a plain pass.
    outcome_.interrupted = code != failure::kPass && cancelRequested_.load(std::memory_order_acquire);
    outcome_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Stored after the last write to outcome_, so a thread that sees finished() give true also
    // sees the complete outcome.
    finished_.store(true, std::memory_order_release);
}

RobotOutcome RobotRun::outcome() {
    // A second call finds the thread already joined and returns the same outcome at once.
    if (thread_.joinable()) thread_.join();
    return outcome_;
}

}  // namespace app::station
