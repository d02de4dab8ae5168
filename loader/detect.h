// Finding the chip: detection by the magic register, the search over
// several serial ports, and the port list. Tools connect through
// connect_to_chip (connection_request.h), which builds on these.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loader/chips.h"
#include "loader/connection_request.h"

namespace loader {

// A connected loader object of the detected chip class (or its stub loader
// class when the flasher stub already answers), made on `port` with the
// link's services and `options` (baud rate, trace).
std::unique_ptr<ESPLoader> detect_chip(const LinkContext& link, PortSource port, const LoaderOptions& options = {},
                                       ConnectMode connect_mode = ConnectMode::default_reset,
                                       int connect_attempts = DEFAULT_CONNECT_ATTEMPTS);

// Tries the ports of serial_list from the last to the first, as the request
// says, and returns the first that connects, or null. With request.port
// given, a port's failure is raised; otherwise it is printed and the next
// port is tried.
std::unique_ptr<ESPLoader> get_default_connected_device(const std::vector<std::string>& serial_list,
                                                        const LinkContext& link,
                                                        const ConnectionRequest& request);

// The device names of all serial ports, sorted.
std::vector<std::string> get_port_list(const SerialFacility& serial);

}  // namespace loader
