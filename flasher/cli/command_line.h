// The romlink command line: global options, sub-commands and their arguments.
#pragma once

#include <memory>
#include <string>

#include "support/arg_parser.h"
#include "support/output_sink.h"

namespace flasher {

// A fresh parser for one run of romlink; actions that print write to sink,
// and environment defaults (ROMLINK_CHIP, ...) come from `environment`.
std::unique_ptr<support::cli::ArgumentParser> makeRomlinkParser(support::OutputSink& sink,
                                                                const support::Environment& environment = {});

}  // namespace flasher
