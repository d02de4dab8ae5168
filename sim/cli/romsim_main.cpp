// romsim: a simulated chip in its ROM serial loader on a loopback port.
//
// Prints the URL(s) to open ("rfc2217://127.0.0.1:PORT", and with --raw-port
// "socket://127.0.0.1:PORT"), then serves until it is interrupted (SIGINT,
// SIGTERM, SIGHUP). With --efuse-file-writeback it then saves the eFuses to
// the eFuse file if anything was burned. Set-up failures (an unreadable flash
// or eFuse file, a port that cannot be served) and an eFuse file that cannot
// be saved are reported through the shared tool runner with exit status 1;
// usage errors with status 2. With --robot the chip sits on a Tovik V2 robot
// (robot_options.h); with --ports-file its port is listed in a ports file
// while the robot's cable is plugged in (robot_cable.h).
#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "loader/stub_image.h"
#include "sim/chip/chip.h"
#include "sim/chip/efuse_file_writer.h"
#include "sim/robot/robot_cable.h"
#include "sim/cli/romsim_options.h"
#include "sim/line/shared_line.h"
#include "support/tool.h"

namespace {

// ---- The flasher stub images built into romsim ---------------------------
// The one place where romsim reads the program's table of built stub images
// (the same table romlink uploads from): the chip runs the stub after a RAM
// download of one of them, and stays silent after any other.
std::vector<sim::StubImage> builtInStubImages() {
    static constexpr std::pair<loader::ChipFamily, sim::ChipKind> kChips[] = {
        {loader::ChipFamily::esp8266, sim::ChipKind::Esp8266},
        {loader::ChipFamily::esp32, sim::ChipKind::Esp32},
        {loader::ChipFamily::esp32s2, sim::ChipKind::Esp32S2},
        {loader::ChipFamily::esp32s3beta2, sim::ChipKind::Esp32S3Beta2},
        {loader::ChipFamily::esp32s3beta3, sim::ChipKind::Esp32S3Beta3},
        {loader::ChipFamily::esp32c3, sim::ChipKind::Esp32C3},
        {loader::ChipFamily::esp32c6beta, sim::ChipKind::Esp32C6Beta},
    };
    const auto table = loader::builtInStubImages();
    std::vector<sim::StubImage> images;
    for (const auto& [family, kind] : kChips) {
        auto found = table->find(family);
        if (found == table->end()) continue;
        const loader::StubImage& image = found->second;
        images.push_back({kind, image.text_start, image.text, image.data_start, image.data, image.entry});
    }
    return images;
}
// ---- end of the stub images

std::vector<std::vector<uint32_t>> efusesOf(sim::Chip& chip) {
    std::vector<std::vector<uint32_t>> words;
    const auto& blocks = chip.facts().efuse.blocks;
    for (size_t b = 0; b < blocks.size(); ++b) {
        words.emplace_back();
        for (size_t w = 0; w < blocks[b].words; ++w) words.back().push_back(chip.efuseWord(b, w));
    }
    return words;
}

void saveEfuses(sim::Chip& chip, const std::vector<std::vector<uint32_t>>& atStart, const std::string& path,
                support::OutputSink& sink) {
    const auto now = efusesOf(chip);
    if (now == atStart) {
        sink.outLine("No eFuses were burned; " + path + " is left as it was");
        return;
    }
    sim::writeEfuseFile(path, chip.facts(), now);
    sink.outLine("eFuses saved to " + path);
}

void runRomsim(const std::vector<std::string>& argv, const support::ToolContext& context) {
    support::OutputSink& sink = context.sink;
    const std::vector<sim::StubImage> stubImages = builtInStubImages();
    const sim::RomsimOptions options = sim::parseRomsimOptions(argv, sink, stubImages);

    // Block the stop signals before any thread starts, so that every thread
    // inherits the mask and sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto chip = std::make_shared<sim::Chip>(options.scenario);
    const auto efusesAtStart = efusesOf(*chip);
    auto line = std::make_shared<sim::SharedLine>(chip);
    // The line's ports and its ports file entry, which the robot's cable
    // takes away and brings back (robot_cable.h). Problems then are warnings.
    auto cable = std::make_shared<sim::RobotCable>(
        line,
        sim::CableOptions{.rfc2217Port = options.rfc2217Port,
                          .rawPort = options.rawPort,
                          .portsFile = options.portsFile,
                          .description = options.portDescription},
        [&sink](const std::string& problem) { sink.errLine("romsim: warning: " + problem); });
    chip->setVanishHook([cable] { cable->dropClient(); });
    chip->setCableHook([cable](bool plugged) { plugged ? cable->plugIn() : cable->pull(); });

    sink.outLine("Simulated " + std::string(chip->facts().name) + " on " + cable->url());
    if (cable->rawUrl()) sink.outLine("Raw socket on " + *cable->rawUrl());
    if (!options.portsFile.empty()) sink.outLine("Listed in " + options.portsFile);
    if (options.efuseWriteback) sink.outLine("Burned eFuses are saved to " + *options.efuseWriteback + " at the end");
    sink.flush();

    int signal = 0;
    sigwait(&stopSignals, &signal);
    chip->setVanishHook({});
    chip->setCableHook({});
    cable->close();
    if (options.efuseWriteback) saveEfuses(*chip, efusesAtStart, *options.efuseWriteback, sink);
}

}  // namespace

int main(int argc, char** argv) {
    return support::runToolProcess({"romsim", support::FatalStyle::BareOnStderr}, runRomsim, argc, argv);
}
