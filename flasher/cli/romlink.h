// romlink's entry point: the run sequence for an argument vector, callable
// in-process (the updater runs it on a worker thread with its own sink) and
// run as a program by romlink_main.cpp through support::runToolProcess.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "loader/esp_loader.h"
#include "loader/serial_facility.h"
#include "support/tool.h"

namespace flasher {

// Services of the link that a caller may replace (tests hand in a serial
// facility of their own); what is left empty is the process's own.
struct LinkServices {
    std::shared_ptr<const loader::SerialFacility> serial;
    // The flasher stub images to upload; null: the program's own.
    std::shared_ptr<const loader::StubImageTable> stub_images;
};

// Parses argv (without the program name), connects to the chip when the
// operation needs one, prepares the link, runs the operation and finishes
// with the after-action. Everything the run prints goes to context.sink;
// environment defaults (ROMLINK_PORT, ROMLINK_BAUD, ...) come from
// context.env; context.cancel ends the run between packets and in every wait.
// With `esp` given no connection is made and the port is left open. Help and
// usage errors arrive as support::ExitRequest (help 0, usage error 2, no
// sub-command 1); every other failure as a support::ToolError kind of its
// own (loader::FatalError and its family, serial::SerialError, ...).
void main(const std::vector<std::string>& argv, const support::ToolContext& context,
          loader::ESPLoader* esp = nullptr, const LinkServices& services = {});

// How romlink presents its failures through support::runTool: fatal errors
// as "\nA fatal error occurred: %s" on standard output.
inline constexpr support::ToolStyle kRomlinkStyle{"romlink", support::FatalStyle::PrefixedOnStdout};

// The program: runs main through support::runToolProcess.
int _main(int argc, char** argv);

}  // namespace flasher
