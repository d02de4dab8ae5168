// romlink's entry point: the run sequence for an argument vector, callable
// in-process (the updater runs it on a worker thread with its own sink) and
// run as a program by romlink_main.cpp through support::runToolProcess.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "loader/esp_loader.h"
#include "loader/link_context.h"
#include "support/tool.h"

namespace flasher {

// Parses argv (without the program name), connects to the chip when the
// operation needs one, prepares the link, runs the operation and finishes
// with the after-action. Everything the run prints goes to context.sink;
// environment defaults (ROMLINK_PORT, ROMLINK_BAUD, ...) come from
// context.env; context.cancel ends the run between packets and in every wait.
// The link runs on the context's services and on `services` (a serial
// facility or stub images of the caller's own; empty: the process's).
// With `esp` given no connection is made and the port is left open. Help and
// usage errors arrive as support::ExitRequest (help 0, usage error 2, no
// sub-command 1); every other failure as a support::ToolError kind of its
// own (loader::FatalError and its family, serial::SerialError, ...).
void main(const std::vector<std::string>& argv, const support::ToolContext& context,
          loader::ESPLoader* esp = nullptr, const loader::LinkServices& services = {});

// How romlink presents its failures through support::runTool: fatal errors
// as "\nA fatal error occurred: %s" on standard output.
inline constexpr support::ToolStyle kRomlinkStyle{"romlink", support::FatalStyle::PrefixedOnStdout};

// The program: runs main through support::runToolProcess.
int _main(int argc, char** argv);

}  // namespace flasher
