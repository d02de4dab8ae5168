// The romsim command line: which chip, which flash, which behaviour.
//
// Parses romsim's arguments into the chip's Scenario and the ports to listen
// on. Help and usage errors (unknown options, numbers out of range) reach the
// caller as support::ExitRequest, with their text already written to the
// sink; an eFuse words file that cannot be read or does not fit the chip is
// a ScenarioError (a file to write back to may be missing: the eFuses then
// start from the other options).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/chip/scenario.h"
#include "support/output_sink.h"

namespace sim {

struct RomsimOptions {
    Scenario scenario;
    uint16_t rfc2217Port = 0;             // 0: ephemeral
    std::optional<uint16_t> rawPort;      // also serve a raw socket port (0: ephemeral)
    // --efuse-file-writeback: the eFuse words file to save the eFuses to when
    // romsim stops (the --efuse-file; it need not exist yet).
    std::optional<std::string> efuseWriteback;
    // ---- the robot's port in the ports file (robot_options.h)
    std::string portsFile;  // empty: none
    std::string portDescription;
    // ---- end of the ports file
};

// `stubImages`: the flasher stub images built into the program; the chip runs
// the stub after a RAM download of one of them (the help names their chips).
RomsimOptions parseRomsimOptions(const std::vector<std::string>& argv, support::OutputSink& sink,
                                 std::span<const StubImage> stubImages = {});

// "4MB", "512KB" or a byte count; nullopt for anything else.
std::optional<uint32_t> parseFlashSize(const std::string& text);

}  // namespace sim
