// romsim: a simulated chip in its ROM serial loader on a loopback port.
//
// Prints the URL(s) to open ("rfc2217://127.0.0.1:PORT", and with --raw-port
// "socket://127.0.0.1:PORT"), then serves until it is interrupted.
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "sim/chip.h"
#include "sim/line_server.h"
#include "sim/romsim_options.h"
#include "sim/shared_line.h"
#include "support/errors.h"
#include "support/output_sink.h"

namespace {

int runRomsim(const std::vector<std::string>& argv, support::OutputSink& sink) {
    const sim::RomsimOptions options = sim::parseRomsimOptions(argv, sink);

    // Block the stop signals before any thread starts, so that every thread
    // inherits the mask and sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto chip = std::make_shared<sim::Chip>(options.scenario);
    auto line = std::make_shared<sim::SharedLine>(chip);
    sim::LineServer rfc2217(line, {.mode = sim::LineMode::Rfc2217, .port = options.rfc2217Port});
    std::unique_ptr<sim::LineServer> raw;
    if (options.rawPort)
        raw = std::make_unique<sim::LineServer>(line, sim::LineServerOptions{.mode = sim::LineMode::Raw, .port = *options.rawPort});
    chip->setVanishHook([&rfc2217, &raw] {
        rfc2217.dropClient();
        if (raw) raw->dropClient();
    });

    sink.outLine("Simulated " + std::string(chip->facts().name) + " on " + rfc2217.url());
    if (raw) sink.outLine("Raw socket on " + raw->url());
    sink.flush();

    int signal = 0;
    sigwait(&stopSignals, &signal);
    chip->setVanishHook({});
    if (raw) raw->stop();
    rfc2217.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    support::StdStreamsSink sink;
    try {
        return runRomsim(std::vector<std::string>(argv + 1, argv + argc), sink);
    } catch (const support::ExitRequest& request) {
        return request.status();
    } catch (const std::exception& e) {
        sink.errLine(std::string("romsim: ") + e.what());
        return 2;
    }
}
