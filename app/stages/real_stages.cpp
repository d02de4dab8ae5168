// Plugging the real stages into the run.
#include "app/stages/real_stages.h"

#include "app/stages/firmware_check.h"
#include "app/stages/release_stage.h"
#include "app/stages/revision_probe.h"
#include "support/file_lock.h"

namespace app {

std::string releaseLockPath(const RunState& run) { return run.firmwareFolder.string() + ".lock"; }

UpdateStages realStages(RealStageOptions options) {
    UpdateStages stages = unavailableStages();
    stages.findZemHardwareRevision = [link = options.probeLink, installed = options.readInstalledFirmware](
                                         StageContext& stage, const std::string& port, support::OutputSink& logfile,
                                         const WaitTask& waitTask) {
        ProbeOptions probe;
        probe.async = stage.toolServices();
        probe.link = link;
        probe.onMac = [&ui = stage.ui](const std::string& mac) { ui.robotIdentified(mac); };
        if (installed) {
            probe.onInstalledFirmware = [&ui = stage.ui](const std::string& version) {
                ui.LogOutputBox("  Installed firmware version: " + version);
                ui.installedFirmware(version);
            };
        }
        return findZemHardwareRevision(stage.ui._log(), port, logfile, waitTask, probe);
    };
    // The downloaded release folder is shared by every run on this machine
    // that needs the revision, in this process or another: one replaces it
    // (the lock held exclusively) while the others wait, and the flash stage
    // reads it under a shared lock, so no run flashes a release that another
    // is replacing. The local folder is the user's own and is not locked.
    stages.fetchRelease = [](StageContext& stage) {
        support::FileLock lock(releaseLockPath(stage.run), support::FileLock::Mode::Exclusive, stage.cancel,
                               kReleaseLockWait);
        return fetchRelease(stage);
    };
    // The files are judged under the same shared lock as the flash stage
    // reads them with, so that no other run replaces them meanwhile.
    stages.checkFirmware = [](StageContext& stage) {
        std::optional<support::FileLock> lock;
        if (stage.run.source != kSourceLocal) {
            lock.emplace(releaseLockPath(stage.run), support::FileLock::Mode::Shared, stage.cancel, kReleaseLockWait);
        }
        return firmwareSetProblem(stage.run.firmwareSet);
    };
    stages.espFlash = [flash = std::move(options.flash)](StageContext& stage, const std::string& port) {
        std::optional<support::FileLock> lock;
        if (stage.run.source != kSourceLocal) {
            lock.emplace(releaseLockPath(stage.run), support::FileLock::Mode::Shared, stage.cancel, kReleaseLockWait);
        }
        return espFlash(stage, port, flash);
    };
    auto servo = std::make_shared<ServoStage>(std::move(options.servo));
    stages.updateServos = [servo](StageContext& stage, const std::string& port) {
        return servo->updateServos(stage, port);
    };
    return stages;
}

}  // namespace app
