// Finding the chip: detection by the magic register, the search over
// several serial ports, and the port list.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loader/chips.h"

namespace loader {

// A connected loader object of the detected chip class (or its stub loader
// class when the flasher stub already answers).
std::unique_ptr<ESPLoader> detect_chip(support::OutputSink& sink, PortSource port = std::string(DEFAULT_PORT),
                                       uint32_t baud = ESP_ROM_BAUD,
                                       ConnectMode connect_mode = ConnectMode::default_reset,
                                       bool trace_enabled = false, int connect_attempts = DEFAULT_CONNECT_ATTEMPTS,
                                       LoaderOptions services = {});

// Tries the ports from the last to the first and returns the first that
// connects, or null. With `port` given, a port's failure is raised.
std::unique_ptr<ESPLoader> get_default_connected_device(
    support::OutputSink& sink, const std::vector<std::string>& serial_list, const std::optional<std::string>& port,
    int connect_attempts, uint32_t initial_baud, const std::string& chip = "auto", bool trace = false,
    ConnectMode before = ConnectMode::default_reset, LoaderOptions services = {});

// The device names of all serial ports, sorted.
std::vector<std::string> get_port_list(const SerialFacility& serial);
std::vector<std::string> get_port_list();

}  // namespace loader
