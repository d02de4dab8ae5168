// Reaching a chip through the bootloader link: the one place that uses the
// link's connection API.
#pragma once

#include <memory>
#include <string>

#include "loader/esp_loader.h"
#include "loader/link_context.h"

namespace efuse {

// What was asked; the services come with the LinkContext.
struct LinkRequest {
    std::string port;
    uint32_t baud = loader::ESP_ROM_BAUD;
    loader::ConnectMode connectMode = loader::ConnectMode::default_reset;
    std::string chip = "auto";  // a supported chip option or "auto"
    bool skipConnect = false;   // build the loader on an empty in-memory stream, contact nothing
};

// A loader object of the chip's class, made with the link's services:
// detected ("auto"), or of the named class, connected unless skipConnect
// ("auto" then builds the ESP32's). The link's errors pass through.
std::unique_ptr<loader::ESPLoader> openLink(const loader::LinkContext& link, const LinkRequest& request);

}  // namespace efuse
