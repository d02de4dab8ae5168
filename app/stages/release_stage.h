// The release store as a stage of the update run: the revision's manifest
// and files are fetched on a worker thread while the window is pumped, and
// what the store reports reaches the logs on the calling thread, in order.
//
//     stages.fetchRelease = [](app::StageContext& stage) { return app::fetchRelease(stage); };
#pragma once

#include "app/stages.h"

namespace app {

// Gives 0 (go on with the files in the run's folder), 1 or 4. Throws what
// the store throws (support::Cancelled when the window is closed).
int fetchRelease(StageContext& stage);

}  // namespace app
