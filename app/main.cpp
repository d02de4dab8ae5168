// tovik-updater: the updater's window, or with --console one update run
// without a window.
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/console_ui.h"
#include "app/otc.h"
#include "app/stages/ports_file.h"
#include "app/stages/real_stages.h"
#include "app/settings.h"
#include "app/sound.h"
#include "app/store/settings.h"
#include "app/stages.h"
#include "app/station/station.h"
#include "app/station/stop_signals.h"
#include "app/version.h"
#include "serial/port.h"
#include "support/arg_parser.h"
#include "support/output_sink.h"

namespace {

// The program's stages: the probe also reads which firmware the robot runs,
// so the user log (and the station's summary) can name it.
app::RealStageOptions stageOptions() {
    app::RealStageOptions options;
    options.readInstalledFirmware = true;
    return options;
}

int runConsole(const app::AppSettings& settings, app::ConsoleChoices choices, app::PortLister listPorts,
               support::OutputSink& terminal) {
    app::Logger log;
    app::SdlSoundPlayer sound;
    app::ConsoleUi ui(terminal, log, std::move(choices));
    app::UpdateRun run(ui, settings, app::realStages(stageOptions()), std::move(listPorts), sound);
    int status = app::exitStatusFor(run.tovikUpdate());
    // A run whose report could not be printed is not reported as passed.
    if (ui.outputFailure() && status == 0) status = 255;
    return status;
}

int runStation(const app::AppSettings& settings, const app::ConsoleChoices& choices,
               const app::station::StationOptions& options, const app::PortLister& listPorts,
               support::OutputSink& terminal) {
    // Blocked before the robots' threads start, so that Ctrl-C reaches the station's own thread.
    app::station::StopSignals stopSignals;
    const app::station::StageFactory stages = [] { return app::realStages(stageOptions()); };
    return app::station::runStation(settings, choices, options, stages, listPorts,
                                    terminal, stopSignals.token());
}

int runWindow(const app::AppSettings& settings, app::PortLister listPorts, support::OutputSink& terminal) {
    app::Logger log;
    app::SdlSoundPlayer sound;
    try {
        app::OTC window(app::WindowOptions{}, settings, log, app::realStages(stageOptions()), std::move(listPorts), sound);
        window.mainloop();
    } catch (const app::WindowError& error) {
        terminal.errLine(std::string("tovik-updater: ") + error.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    support::OutputSink& terminal = support::processSink();
    try {
        support::cli::ArgumentParser parser(
            "tovik-updater", terminal,
            {.description = "Brings a Tovik V2 robot's firmware up to date over its USB cable. Each setting of "
                            "the update server comes from its option, else its environment variable, else the "
                            "last settings file that has it of /etc/tovik-updater.json, "
                            "~/.config/tovik-updater/tovik-updater.json and (for a copy kept in a folder of its "
                            "own) tovik-updater.json beside the program. An installed updater keeps the firmware "
                            "it downloads in ~/.local/share/tovik-updater.",
             .addHelp = true,
             .environment = {}});
        parser.addVersion(fmt::format("tovik-updater {}", app::OTC_UPDATER_VERSION));
        parser.add({"--console"}).storeTrue().help("run one update without a window; the exit status is the failure code");
        parser.add({"--station"})
            .storeTrue()
            .help("update every robot attached, all at once, without a window; each line names the robot's port "
                  "and MAC, and a summary row per robot ends the run. The exit status is 0 when every robot "
                  "passed, otherwise the lowest failure code seen (255 when every failure was Other Error; 7 when "
                  "no robot was found)");
        parser.add({"--watch"})
            .storeTrue()
            .help("with --station: keep running and update each robot as it is plugged in, until Ctrl-C (runs in "
                  "progress are then cancelled and reported as interrupted)");
        parser.add({"--report"})
            .metavar("FILE")
            .help("with --station: append one JSON line per robot to FILE as its run ends");
        parser.add({"--verbose"}).storeTrue().help("with --console or --station: also print the verbose log on standard error");
        parser.add({"--source"})
            .choices({"local", "remote"})
            .help("with --console or --station: where the firmware comes from (default: local when ./localFirmware exists; "
                  "a local run reads that folder)");
        parser.add({"--require-servo-update"})
            .storeTrue()
            .dest("servo_force")
            .help("with --console or --station: force the servo firmware update");
        parser.add({std::string(app::kPortsFileOption)})
            .metavar("FILE")
            .dest("ports_file")
            .help("find the robot in this JSON port list (as a simulated robot publishes it) instead of the "
                  "system's serial ports; default: the environment variable TOVIK_PORTS_FILE");
        app::store::addSettingsOptions(parser);
        std::vector<std::string> arguments;
        for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
        const auto args = parser.parse(arguments);

        std::error_code noWorkingDir;
        app::AppSettings settings = app::startupSettings(app::baseDirOf(argc > 0 ? argv[0] : ""),
                                                         std::filesystem::current_path(noWorkingDir),
                                                         support::Environment::fromProcess());
        app::store::applySettingsOptions(args, settings.store);
        app::store::checkReleaseKeySetting(settings.store);
        app::PortLister listPorts = serial::listPorts;
        if (args.isSet("ports_file")) {
            listPorts = app::portsFileLister(args.get<std::string>("ports_file"));
        } else if (const auto portsFile = settings.env.get(app::kPortsFileVariable); portsFile && !portsFile->empty()) {
            listPorts = app::portsFileLister(*portsFile);
        }

        const bool console = args.get<bool>("console");
        const bool station = args.get<bool>("station");
        if (!station) {
            if (args.get<bool>("watch")) parser.error("the option --watch needs --station");
            if (args.isSet("report")) parser.error("the option --report needs --station");
        } else if (console) {
            parser.error("the options --console and --station cannot be used together");
        }
        if (!console && !station) {
            for (const char* dest : {"verbose", "servo_force"}) {
                if (args.get<bool>(dest)) parser.error("the options --verbose and --require-servo-update need --console or --station");
            }
            if (args.isSet("source")) parser.error("the option --source needs --console or --station");
            return runWindow(settings, std::move(listPorts), terminal);
        }
        app::ConsoleChoices choices;
        std::error_code ignored;
        choices.source = args.isSet("source") ? args.get<std::string>("source")
                         : std::filesystem::is_directory(settings.localFolderProbe, ignored) ? std::string(app::kSourceLocal)
                                                                                              : std::string(app::kSourceRemote);
        choices.servoForce = args.get<bool>("servo_force");
        choices.verbose = args.get<bool>("verbose");
        choices.userGuideAddress = app::store::userGuideAddress(settings.store);
        if (station) {
            app::station::StationOptions options;
            options.watch = args.get<bool>("watch");
            if (args.isSet("report")) options.reportFile = args.get<std::string>("report");
            return runStation(settings, choices, options, std::move(listPorts), terminal);
        }
        return runConsole(settings, std::move(choices), std::move(listPorts), terminal);
    } catch (const support::ExitRequest& request) {
        return request.status();
    } catch (const app::store::SettingsError& error) {
        terminal.errLine(std::string("tovik-updater: ") + error.what());
        return 2;
    } catch (const app::StorageError& error) {
        terminal.errLine(std::string("tovik-updater: ") + error.what());
        return 2;
    }
}
