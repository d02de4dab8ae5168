// The steps of an update run and their verdicts.
#include "app/update_run.h"

#include <chrono>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "app/error_text.h"
#include "app/failure_codes.h"
#include "app/port_diagnosis.h"
#include "app/store/release_trust.h"
#include "serial/port_advice.h"

namespace app {

namespace {

inline constexpr std::string_view kProbeFailedLine = "ERROR: Could not talk to Tovik. Try re-connecting the USB cable.";

// The first line of every run, in both logs: "----- Update started 2027-01-02 19:20:33 -----".
std::string runSeparator() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    ::localtime_r(&now, &local);
    // The stamp takes 19 characters and a terminating NUL, which fits in 32.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return fmt::format("----- Update started {} -----", stamp);
}

}  // namespace

UpdateRun::UpdateRun(UpdaterUi& ui, AppSettings settings, UpdateStages stages, PortLister listPorts,
                     SoundPlayer& sound)
    : ui_(ui),
      settings_(std::move(settings)),
      stages_(std::move(stages)),
      listPorts_(std::move(listPorts)),
      sound_(sound) {}

int UpdateRun::tovikUpdate() { return tovikUpdate(support::CancelSource()); }

int UpdateRun::tovikUpdate(support::CancelSource cancel) {
    // Stages pump the window during a run, so an event handler can call this again from inside it.
    // The inner call returns here before it touches the state, the button or the logs of the run
    // in progress.
    if (running_) return failure::kOtherError;
    running_ = true;
    verdictShown_ = false;
    state_ = RunState{};
    flashStarted_ = false;
    cancel_ = std::move(cancel);
    int code = failure::kOtherError;
    try {
        ui_.setUpdateButtonState(ButtonState::Disabled);
        ui_.ResetStatusBox();
        ui_.LogOutputBox(runSeparator());
        ui_.startProgressBar();
        code = runSteps();
    } catch (...) {
        // Only a failure of the UI itself or of memory gets here; the run
        // still ends with one verdict and an enabled button where it can.
        const std::string description = describeError(std::current_exception());
        // The UI may be the very thing that failed, so reporting through it is guarded as well.
        // verdictShown_ prevents a second verdict after one was already given.
        try {
            ui_._log().error("Unexpected error in tovikUpdate():", description);
            if (!verdictShown_) ui_.StatusBox(false, failure::kOtherError);
        } catch (...) {
        }
        if (!verdictShown_) code = failure::kOtherError;
    }
    // Reached after success and failure alike. Its own try block makes sure that running_ is
    // cleared even if the UI throws; otherwise every later run would be refused.
    try {
        ui_.setUpdateButtonState(ButtonState::Normal);
        ui_.stopProgressBar();
    } catch (...) {
    }
    running_ = false;
    return code;
}

// Ends a run with its failure verdict. The flag is set before StatusBox is called, so if that call
// throws, tovikUpdate does not try to show another one.
int UpdateRun::fail(int code) {
    verdictShown_ = true;
    ui_.StatusBox(false, code);
    return code;
}

// Runs one stage and gives its code unchanged; an exception is logged under the stage's name and
// becomes escapeCode. A fetchRelease that throws, for example, counts as kDownloadFailed.
template <typename Call>
int UpdateRun::callStage(std::string_view name, int escapeCode, Call&& call) {
    try {
        return call();
    } catch (...) {
        ui_._log().error(fmt::format("Unexpected error in {}():", name), describeError(std::current_exception()));
        return escapeCode;
    }
}

// Runs the steps in order and stops at the first failure. Everything that can be checked about the
// files comes before espFlash, so a failure up to there leaves the robot's firmware as it was.
int UpdateRun::runSteps() {
    std::optional<std::string> port = detectSerialPort();
    if (!port) {
        // detectSerialPort has already shown the verdict, so its code is returned directly; going
        // through fail() would show it twice.
        verdictShown_ = true;
        return detectCode_;
    }
    state_.comNum = *port;

    StageContext stage{ui_, state_, settings_, cancel_.token(), [this] { return detectSerialPort(); }};
    const WaitTask pump = [this] { ui_.pump(); };

    // The board revision.
    std::optional<int> revision;
    try {
        // A missing probe takes the same path as one that throws: the run ends with
        // kUnknownRevision.
        if (!stages_.findZemHardwareRevision) throw std::logic_error("no board revision probe");
        revision = stages_.findZemHardwareRevision(stage, state_.comNum, ui_.verboseWriter(), pump);
    } catch (...) {
        ui_.LogOutputBox(kProbeFailedLine);
        if (const auto hint = portFailureHint(std::current_exception(), state_.comNum)) ui_.LogOutputBox(*hint);
        ui_._log().error("Unexpected error in findZemHardwareRevision():", describeError(std::current_exception()));
        revision.reset();
    }
    // The revision picks the firmware folder below, so a number other than 1 or 2 must not get
    // through. A probe result of 3 is logged, reset to unknown and ends the run.
    if (revision && *revision != 1 && *revision != 2) {
        ui_._log().error(fmt::format("The board revision probe gave {}, which is no board revision", *revision));
        revision.reset();
    }
    state_.zemRevision = revision;
    ui_._log().info("Detected ZEM revision: " + (revision ? std::to_string(*revision) : std::string("unknown")));
    if (!revision) return fail(failure::kUnknownRevision);

    // The firmware folder and the five files. The source is read once, so
    // one run uses one source.
    state_.source = ui_.fwLocation();
    state_.firmwareFolder = fwPathFor(state_.source) / revisionFolderName(*revision);
    // Filled by index, so state_.firmwareSet needs at least as many entries as kFirmwareSet.
    for (size_t i = 0; i < kFirmwareSet.size(); ++i) {
        FirmwareFile& file = state_.firmwareSet[i];
        file.fileName = kFirmwareSet[i].fileName;
        file.elementType = kFirmwareSet[i].elementType;
        file.needsDownload = true;
        file.path = state_.firmwareFolder / file.fileName;
    }
    state_.manifestPath = state_.firmwareFolder / kManifestFile;
    state_.flashLocation = state_.firmwareFolder / kFlashLocationsFile;
    std::error_code folderError;
    // A folder that already exists is no error here. The error_code form keeps a failure in this
    // step, where it gets its own log line and kFilesMissing.
    std::filesystem::create_directories(state_.firmwareFolder, folderError);
    if (folderError) {
        ui_._log().error("Could not create the firmware folder " + state_.firmwareFolder.string() + ":",
                         folderError.message());
        return fail(failure::kFilesMissing);
    }

    if (state_.source != kSourceLocal) {
        const int code = callStage("fetchRelease", failure::kDownloadFailed, [&] { return stages_.fetchRelease(stage); });
        if (code != failure::kPass) return fail(code);
    } else {
        ui_.LogOutputBox("Using local firmware files");
    }

    for (const FirmwareFile& file : state_.firmwareSet) {
        std::error_code ignored;
        // With an error_code, a path that cannot be examined gives false instead of throwing, so
        // it counts as missing.
        if (!std::filesystem::is_regular_file(file.path, ignored)) {
            ui_._log().error(file.path.string() + " is not a file");
            return fail(failure::kFilesMissing);
        }
    }
    // The files are the release's own, as its version file gives their digests.
    if (const auto problem = checkReleaseBeforeFlash()) {
        ui_._log().error(*problem);
        return fail(failure::kFilesMissing);
    }
    // The robot is never written with a file that cannot be flashed.
    if (stages_.checkFirmware) {
        std::optional<std::string> problem;
        try {
            problem = stages_.checkFirmware(stage);
        } catch (...) {
            problem = describeError(std::current_exception());
        }
        if (problem) {
            ui_._log().error("The firmware files in " + state_.firmwareFolder.string() + " cannot be flashed:",
                             *problem);
            return fail(failure::kFilesMissing);
        }
    }

    // Set before the stage is called, so it is true even if espFlash fails or throws: it says that
    // flashing was begun, not that it succeeded.
    flashStarted_ = true;
    state_.result = callStage("espFlash", failure::kFlashFailed, [&] { return stages_.espFlash(stage, state_.comNum); });
    if (state_.result != failure::kPass) return fail(state_.result);

    // Reached only when the flash passed. Its code is returned but not stored in state_.result,
    // which keeps the code of the flash.
    const int servoCode =
        callStage("updateServos", failure::kOtherError, [&] { return stages_.updateServos(stage, state_.comNum); });
    if (servoCode != failure::kPass) return fail(servoCode);

    verdictShown_ = true;
    ui_.StatusBox(true);
    // Comes after the verdict, and playSound logs its own failures, so a missing sound cannot turn
    // a finished update into a failed one.
    playSound();
    return failure::kPass;
}

// The files as the folder's version file describes them, just before they
// are flashed: a file changed since it was stored is never written to the
// robot. The local folder's files are checked against its own version file
// by digest only.
std::optional<std::string> UpdateRun::checkReleaseBeforeFlash() const {
    const bool local = state_.source == kSourceLocal;
    std::optional<store::ReleaseKey> key;
    try {
        if (!local && !settings_.store.releaseKey.empty()) key = store::ReleaseKey::load(settings_.store.releaseKey);
        const auto problem =
            store::checkFolderRelease(state_.firmwareFolder, state_.firmwareSet, key ? &*key : nullptr);
        if (!problem) return std::nullopt;
        // The added advice begins with a full stop, so the problem text is expected to end without
        // one.
        return *problem + (local ? ". Put the release's own files in the local folder, or update from the server."
                                 : ". Run the update again: the files are fetched anew.");
    } catch (const support::ToolError& e) {
        return std::string(e.what());
    }
}

void UpdateRun::playSound() {
    try {
        sound_.play(settings_.soundFile, [this] { ui_.pump(); });
    } catch (...) {
        ui_._log().warning("Couldn't play success sound:" + std::string(kLineSeparator) +
                           describeError(std::current_exception()));
    }
}

// Gives the port if exactly one robot is found. Otherwise it shows the verdict itself and leaves
// the code in detectCode_. Stages can call it again through their StageContext.
std::optional<std::string> UpdateRun::detectSerialPort() {
    std::vector<serial::PortInfo> seen;
    bool listed = false;
    try {
        seen = listPorts_();
        listed = true;
    } catch (...) {
        // A system that cannot list its ports shows no robot either.
        ui_._log().error("Could not list the serial ports:", describeError(std::current_exception()));
    }
    const std::vector<std::string> found = robotPorts(seen);
    // With four ports seen and two of them robots, the log gets the count and four lines before
    // the run stops with kMoreThanOneDevice. A single match logs nothing.
    if (found.size() != 1 && listed) {
        // Every port seen, for whoever reads the verbose log.
        ui_._log().info(fmt::format("Serial ports seen: {}", seen.size()));
        for (const serial::PortInfo& port : seen) ui_._log().info("  " + serial::describePort(port));
    }
    if (found.empty()) {
        // After a failed listing seen is empty as well, and hints drawn from it would describe
        // ports that were never looked at.
        if (listed) {
            for (const std::string& hint : noRobotHints(seen)) ui_.LogOutputBox(hint);
        }
        detectCode_ = failure::kNoTovik;
        ui_.StatusBox(false, failure::kNoTovik);
        ui_.pump();
        return std::nullopt;
    }
    if (found.size() > 1) {
        ui_.LogOutputBox(severalRobotsHint(found));
        detectCode_ = failure::kMoreThanOneDevice;
        ui_.StatusBox(false, failure::kMoreThanOneDevice);
        return std::nullopt;
    }
    // Clears the code that an earlier failed detection may have left.
    detectCode_ = failure::kPass;
    return found.front();
}

// Asks the UI for the source at the moment of the call. The run itself uses fwPathFor with
// state_.source, so a choice changed midway does not move its folder.
std::filesystem::path UpdateRun::fwPath() const { return fwPathFor(ui_.fwLocation()); }

std::filesystem::path UpdateRun::fwPathFor(std::string_view source) const {
    // The local source reads the very folder whose presence offered it.
    return source == kSourceLocal ? settings_.localFolderProbe : settings_.BASE_DIR / kDownloadedFirmwareFolder;
}

}  // namespace app
