// Reaching a chip through the bootloader link: the one place that uses the
// link's connection API.
#pragma once

#include <memory>
#include <string>

#include "loader/esp_loader.h"
#include "support/cancel.h"
#include "support/clock.h"
#include "support/output_sink.h"

namespace efuse {

struct LinkRequest {
    std::string port;
    uint32_t baud = loader::ESP_ROM_BAUD;
    loader::ConnectMode connectMode = loader::ConnectMode::default_reset;
    std::string chip = "auto";              // a supported chip option or "auto"
    bool skipConnect = false;               // build the loader on an empty in-memory stream, contact nothing
    std::shared_ptr<support::Clock> clock;  // null: the system clock
    std::shared_ptr<const loader::SerialFacility> serial;  // null: the process's serial facility
    support::CancelToken cancel;
};

// A loader object of the chip's class: detected ("auto"), or of the named
// class, connected unless skipConnect ("auto" then builds the ESP32's). The
// link's errors pass through.
std::unique_ptr<loader::ESPLoader> openLink(const LinkRequest& request, support::OutputSink& sink);

}  // namespace efuse
