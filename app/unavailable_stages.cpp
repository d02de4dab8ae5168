// Stand-ins for the stages that are not part of this build yet.
#include <fmt/format.h>

#include "app/failure_codes.h"
#include "app/stages.h"
#include "support/errors.h"

namespace app {

namespace {

std::string missing(std::string_view what) { return fmt::format("{} is not part of this build of the updater", what); }

}  // namespace

UpdateStages unavailableStages() {
    UpdateStages stages;
    stages.findZemHardwareRevision = [](StageContext&, const std::string&, support::OutputSink&,
                                        const WaitTask&) -> std::optional<int> {
        // Thrown because this stage returns a revision and no failure code; runSteps catches it
        // and logs the text.
        throw support::ToolError(missing("The board revision probe"));
    };
    stages.fetchRelease = [](StageContext& stage) {
        stage.ui.LogOutputBox("Downloading Version Data");
        stage.ui._log().error(fmt::format("Download failed with error '{}'", missing("The firmware download")));
        // Reached only when the source is not local.
        return failure::kDownloadFailed;
    };
    stages.espFlash = [](StageContext& stage, const std::string&) {
        stage.ui._log().error(missing("The flash stage"));
        return failure::kFlashFailed;
    };
    stages.updateServos = [](StageContext& stage, const std::string&) {
        stage.ui._log().error(missing("The servo update stage"));
        return failure::kOtherError;
    };
    return stages;
}

}  // namespace app
