// The station: one machine updating every robot attached to it at once,
// each robot by its own update run (probe, release store, flash stage,
// servo stage) with its own verdict, for benches that build, repair and
// refurbish robots by the dozen.
//
// Without watch, every robot port found at the start is updated and the
// station ends when all runs have ended. With watch, it keeps reading the
// port list and starts a run for each robot as it is plugged in; a robot
// whose run has ended is not updated again until it has been unplugged.
// Stopping (the token: Ctrl-C) cancels the runs in progress, whose ports are
// released as their stages unwind, and reports them as interrupted. Each
// robot's summary row is printed at the end and, with a report file, its
// JSON line is appended as its run ends.
#pragma once

#include "app/console_ui.h"
#include "app/port_detection.h"
#include "app/settings.h"
#include "app/station/robot_run.h"
#include "app/station/station_options.h"
#include "support/cancel.h"
#include "support/output_sink.h"

namespace app::station {

// Gives the exit status: stationExitStatus of every robot's outcome (7 when
// no robot was found without watch), or 2 when the report file cannot be
// used, or 255 when the station's output could not be printed and every
// robot passed.
int runStation(const AppSettings& settings, const ConsoleChoices& choices, const StationOptions& options,
               const StageFactory& stages, const PortLister& listPorts, support::OutputSink& terminal,
               const support::CancelToken& stop);

}  // namespace app::station
