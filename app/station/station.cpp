// Finding the robots, running their updates side by side, and the summary.
#include "app/station/station.h"

#include <algorithm>
#include <memory>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "app/error_text.h"
#include "app/failure_codes.h"
#include "app/station/report_file.h"
#include "app/station/shared_release.h"

namespace app::station {

namespace {

// How often the station looks whether a run has ended (and, without
// watch, whether it is being stopped).
constexpr std::chrono::milliseconds kJoinPause{50};

// Holds the runs in progress and the outcomes of those that have ended, without a lock, since
// runStation() uses it from one thread. start() adds a run; collect() passes an ended run's
// outcome to finish(), which prints and records it, and then drops the run, so idle() turns true
// only after the last outcome is in outcomes_. The constructor keeps references, so what it is
// given must outlive the station.
class Station {
public:
    Station(const AppSettings& settings, const ConsoleChoices& choices, const StationOptions& options,
            const StageFactory& stages, const PortLister& listPorts, StationTerminal& terminal)
        : settings_(settings),
          choices_(choices),
          options_(options),
          stages_(stages),
          listPorts_(listPorts),
          terminal_(terminal) {}

    // The robot ports listed now; none when the list cannot be read.
    std::vector<std::string> robotPortsNow() {
        try {
            return robotPorts(listPorts_());
        } catch (...) {
            // Watch mode comes here at every poll, so a lasting failure would repeat its line
            // about twice a second at the default interval. The flag is not reset, so a station
            // prints this once.
            if (!listFailureShown_) {
                terminal_.stationLine("Could not list the serial ports: " + describeError(std::current_exception()));
                listFailureShown_ = true;
            }
            return {};
        }
    }

    void start(const std::string& port) {
        runs_.push_back(std::make_unique<RobotRun>(terminal_, settings_, choices_, stages_, listPorts_, port));
    }

    // Also true for a run that has ended but is not collected yet, because only collect() takes
    // runs out of the list.
    bool running(const std::string& port) const {
        return std::any_of(runs_.begin(), runs_.end(), [&](const auto& run) { return run->port() == port; });
    }

    // Collects the runs that have ended (all of them with `all`, waiting).
    void collect(bool all) {
        for (auto it = runs_.begin(); it != runs_.end();) {
            if (!all && !(*it)->finished()) {
                ++it;
                continue;
            }
            // The outcome has to be taken before erase() destroys the run that gives it.
            finish((*it)->outcome());
            it = runs_.erase(it);
        }
    }

    void cancelAll() {
        for (auto& run : runs_) run->cancel();
    }

    bool idle() const { return runs_.empty(); }
    const std::vector<RobotOutcome>& outcomes() const { return outcomes_; }

private:
    void finish(RobotOutcome outcome) {
        terminal_.stationLine(fmt::format("[{} {}] {} after {:.1f} s", outcome.port,
                                          outcome.mac.empty() ? std::string(kUnknownMac) : outcome.mac,
                                          verdictText(outcome), outcome.seconds));
        if (options_.reportFile) {
            try {
                // A report line that cannot be written costs a warning only: the outcome is still
                // recorded below and the exit status does not change.
                appendReportLine(*options_.reportFile, reportLine(outcome));
            } catch (const ReportFileError& error) {
                terminal_.stationLine(std::string("WARNING: ") + error.what());
            }
        }
        outcomes_.push_back(std::move(outcome));
    }

    const AppSettings& settings_;
    const ConsoleChoices& choices_;
    const StationOptions& options_;
    const StageFactory& stages_;
    const PortLister& listPorts_;
    StationTerminal& terminal_;
    // Held by pointer, so a run keeps its address while the vector grows or closes a gap.
    std::vector<std::unique_ptr<RobotRun>> runs_;
    std::vector<RobotOutcome> outcomes_;
    bool listFailureShown_ = false;
};

}  // namespace

// Checks the report file, starts runs from the port list, collects them as they end, then prints
// the summary and derives the exit status from the outcomes.
int runStation(const AppSettings& settings, const ConsoleChoices& choices, const StationOptions& options,
               const StageFactory& stages, const PortLister& listPorts, support::OutputSink& out,
               const support::CancelToken& stop) {
    StationTerminal terminal(out, options.watch && out.isatty(), choices.verbose);
    if (options.reportFile) {
        try {
            // Checked before any run starts, so an unusable report file ends the station with 2
            // and no robot touched.
            checkReportFile(*options.reportFile);
        } catch (const ReportFileError& error) {
            terminal.stationLine(std::string("tovik-updater: ") + error.what());
            return 2;
        }
    }
    // Every run's release store step goes through the station's one fetch per revision.
    SharedRelease release;
    // Declared after release and before station: locals go in reverse order, so the station and
    // its runs are destroyed while both are still there.
    const StageFactory sharedStages = [&stages, &release] {
        UpdateStages own = stages();
        // The original fetchRelease is copied into the lambda before the assignment replaces it;
        // calling own.fetchRelease from inside would recurse.
        own.fetchRelease = [&release, fetch = own.fetchRelease](StageContext& stage) {
            // Runs without a revision all share the key 0.
            const int revision = stage.run.zemRevision.value_or(0);
            return release.fetchOnce(
                revision, stage.cancel, [&] { return fetch(stage); },
                [&] {
                    stage.ui.LogOutputBox(fmt::format(
                        "Using the release for revision {} that this station has just fetched", revision));
                });
        };
        return own;
    };
    Station station(settings, choices, options, sharedStages, listPorts, terminal);

    if (!options.watch) {
        const std::vector<std::string> ports = station.robotPortsNow();
        if (ports.empty()) {
            // Drops the first two characters of the message; substr() throws if the text is
            // shorter than that.
            terminal.stationLine(failure::message(failure::kNoTovik, choices.userGuideAddress).substr(2));
            return failure::kNoTovik;
        }
        terminal.stationLine(fmt::format("Updating {} robot{}: {}", ports.size(), ports.size() == 1 ? "" : "s",
                                         fmt::join(ports, ", ")));
        for (const std::string& port : ports) station.start(port);
        // Keeps the stop line and cancelAll() to one time, while the loop goes on until the
        // cancelled runs have ended and been collected.
        bool stopped = false;
        while (!station.idle()) {
            if (!stopped && stop.cancelled()) {
                terminal.stationLine("Stopping: the updates in progress are cancelled");
                station.cancelAll();
                stopped = true;
            }
            station.collect(false);
            std::this_thread::sleep_for(kJoinPause);
        }
    } else {
        terminal.stationLine("Watching for robots; plug each one in to update it. Ctrl-C ends.");
        // Robots updated, or being updated, since they were last plugged in.
        std::set<std::string> done;
        // Already due, so the first pass of the loop reads the port list at once.
        auto nextPoll = std::chrono::steady_clock::now();
        while (!stop.cancelled()) {
            station.collect(false);
            if (std::chrono::steady_clock::now() >= nextPoll) {
                const std::vector<std::string> ports = station.robotPortsNow();
                // A port that has left the list is forgotten, which lets the robot be updated
                // again when it is plugged back in.
                std::erase_if(done, [&](const std::string& port) {
                    return std::find(ports.begin(), ports.end(), port) == ports.end();
                });
                for (const std::string& port : ports) {
                    // Both tests are needed: done covers a robot still attached after its run has
                    // ended, running() a port that was unplugged and came back before its old run
                    // was collected.
                    if (done.count(port) != 0 || station.running(port)) continue;
                    station.start(port);
                    done.insert(port);
                }
                // Counted from the end of the poll, so a slow listing is not followed at once by
                // another. Between polls the loop still collects ended runs every kJoinPause.
                nextPoll = std::chrono::steady_clock::now() + options.pollInterval;
            }
            std::this_thread::sleep_for(kJoinPause);
        }
        terminal.stationLine("Stopping: the updates in progress are cancelled");
        station.cancelAll();
    }
    // After a stop in watch mode this waits for the cancelled runs, so that they too appear in the
    // summary. Without watch the list is already empty here.
    station.collect(true);

    terminal.print("\n" + summaryTable(station.outcomes()));
    // A watch stopped before any run ended with an outcome counts as success. Without watch there
    // is at least one outcome, since an empty port list has returned above.
    int status = options.watch && station.outcomes().empty() ? 0 : stationExitStatus(station.outcomes());
    // Only a status of 0 is replaced, so a robot's failure is not hidden by a failure to print.
    if (terminal.outputFailure() && status == 0) status = 255;
    return status;
}

}  // namespace app::station
