// Plugging the real stages into the run.
#include "app/stages/real_stages.h"

#include "app/stages/release_stage.h"
#include "app/stages/revision_probe.h"

namespace app {

UpdateStages realStages(RealStageOptions options) {
    UpdateStages stages = unavailableStages();
    stages.findZemHardwareRevision = [serial = options.probeSerial](StageContext& stage, const std::string& port,
                                                                     support::OutputSink& logfile,
                                                                     const WaitTask& waitTask) {
        ProbeOptions probe;
        probe.async = stage.asyncOptions();
        probe.serial = serial;
        return findZemHardwareRevision(stage.ui._log(), port, logfile, waitTask, probe);
    };
    stages.fetchRelease = [](StageContext& stage) { return fetchRelease(stage); };
    stages.espFlash = [flash = std::move(options.flash)](StageContext& stage, const std::string& port) {
        return espFlash(stage, port, flash);
    };
    auto servo = std::make_shared<ServoStage>(std::move(options.servo));
    stages.updateServos = [servo](StageContext& stage, const std::string& port) {
        return servo->updateServos(stage, port);
    };
    return stages;
}

}  // namespace app
