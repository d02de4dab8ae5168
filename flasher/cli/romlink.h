// romlink's entry points: the run sequence for an argument vector, callable
// in-process (the updater runs it on a worker thread with its own sink), and
// the process entry point around it.
#pragma once

#include <string>
#include <vector>

#include "loader/esp_loader.h"
#include "support/output_sink.h"

namespace flasher {

// Parses argv (without the program name), connects to the chip when the
// operation needs one, prepares the link, runs the operation and finishes
// with the after-action. With `esp` given no connection is made and the port
// is left open. Help and usage errors arrive as support::ExitRequest (help 0,
// usage error 2, no sub-command 1); every other failure as an exception of
// its own kind (loader::FatalError and its family, serial::SerialError, ...).
void main(const std::vector<std::string>& argv, support::OutputSink& sink, loader::ESPLoader* esp = nullptr,
          const loader::LoaderOptions& services = {});

// The process: "A fatal error occurred: ..." and status 2 for a FatalError,
// the error's kind and text and status 1 for any other failure.
int _main(int argc, char** argv);

}  // namespace flasher
