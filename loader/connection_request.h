// The connection as one library call: what a tool asks for (port, chip, baud
// rate, reset mode, attempts, trace), and connect_to_chip, which gives back a
// connected loader object made with the run's LinkContext (link_context.h).
//
//     loader::LinkContext link(context);
//     loader::ConnectionRequest request;
//     request.port = "/dev/ttyUSB0";          // absent: every serial port, last first
//     request.chip = "esp32";                 // or "auto" to detect
//     std::unique_ptr<loader::ESPLoader> esp = loader::connect_to_chip(link, request);
//
// romlink and the eFuse tool both connect through it, so detection, the port
// search and the wrong-chip messages read the same from every tool.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "loader/esp_loader.h"

namespace loader {

struct ConnectionRequest {
    // The port to open; absent: every serial port of the system is tried,
    // from the last in sorted order to the first.
    std::optional<std::string> port;
    // A chip option name ("esp32") or "auto" to detect the chip.
    std::string chip = "auto";
    // The rate the port is opened at.
    uint32_t baud = ESP_ROM_BAUD;
    ConnectMode before = ConnectMode::default_reset;
    // Connection attempts; 0 or negative tries until the chip answers.
    int connect_attempts = DEFAULT_CONNECT_ATTEMPTS;
    bool trace = false;

    // The options every loader object of the connection is made with.
    LoaderOptions loaderOptions() const;
};

// A connected loader object of the chip class (detected when `chip` is
// "auto", the stub loader class when the flasher stub already answers).
// With a port named, its failure is raised as it is (FatalError, or
// serial::SerialError when the port cannot be opened); without one,
// "Found %d serial ports" is printed, each port's failure is printed and the
// next is tried, and FatalError "Could not connect to an Espressif device on
// any of the %d available serial ports." ends a search that found none.
std::unique_ptr<ESPLoader> connect_to_chip(const LinkContext& link, const ConnectionRequest& request);

}  // namespace loader
