// The romsim command line: which chip, which flash, which behaviour.
//
// Parses romsim's arguments into the chip's Scenario and the ports to listen
// on. Help and usage errors reach the caller as support::ExitRequest, with
// their text already written to the sink.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/scenario.h"
#include "support/output_sink.h"

namespace sim {

struct RomsimOptions {
    Scenario scenario;
    uint16_t rfc2217Port = 0;             // 0: ephemeral
    std::optional<uint16_t> rawPort;      // also serve a raw socket port (0: ephemeral)
};

RomsimOptions parseRomsimOptions(const std::vector<std::string>& argv, support::OutputSink& sink);

// "4MB", "512KB" or a byte count; nullopt for anything else.
std::optional<uint32_t> parseFlashSize(const std::string& text);

}  // namespace sim
