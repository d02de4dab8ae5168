// Reading the board revision from the chip's eFuses.
#include "app/stages/revision_probe.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

#include "app/stages/installed_firmware.h"
#include "efuse/romwick.h"
#include "loader/esp_loader.h"
#include "support/cancel.h"
#include "loader/protocol.h"

namespace app {

namespace {

// The serial drivers keep the rate in an int.
constexpr uint64_t kMaxBaud = 0x7FFFFFFF;

// The eFuse field of the factory MAC address.
constexpr std::string_view kMacField = "MAC";

// The address alone ("24:0a:c4:01:02:03") of the field's text, which may
// say more after it (a note on its CRC).
std::string macText(const std::string& text) {
    constexpr size_t kMacTextLength = 17;
    return text.substr(0, std::min(text.size(), kMacTextLength));
}

// What the robot runs now, for the caller that asked; a robot whose flash
// does not say is no failure of the probe.
void readInstalledFirmware(loader::ESPLoader& esp, const ProbeOptions& options, Logger& log) {
    try {
        esp.flash_spi_attach(0);
        if (const std::optional<std::string> version = installedFirmwareVersion(esp)) {
            options.onInstalledFirmware(*version);
        }
    } catch (const support::Cancelled&) {
        throw;
    } catch (const support::ToolError& error) {
        log.warning(std::string("Could not read which firmware the robot runs: ") + error.what());
    }
}

}  // namespace

uint32_t linkSpeedFrom(std::string_view text) {
    uint64_t value = 0;
    const bool digitsOnly = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!digitsOnly || error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxBaud) {
        throw LinkSpeedError(fmt::format("{} is '{}', which is no usable baud rate (a whole number from 1 to {})",
                                         kBaudVariable, text, kMaxBaud));
    }
    return static_cast<uint32_t>(value);
}

std::optional<int> findZemHardwareRevision(Logger& log, const std::string& serialPort, support::OutputSink& logfile,
                                           const WaitTask& waitTask, const ProbeOptions& options) {
    const std::optional<std::string> fromEnvironment = options.async.env.get(kBaudVariable);
    const std::string speedText = fromEnvironment ? *fromEnvironment : std::to_string(loader::ESP_ROM_BAUD);
    log.info(fmt::format("Reading EFUSES from port {} (baudrate={})", serialPort, speedText));
    const uint32_t speed = linkSpeedFrom(speedText);

    auto [fieldSet, failure] = asyncCall(
        [&](const support::ToolContext& context) {
            std::unique_ptr<efuse::Connection> esp =
                efuse::get_esp(context, serialPort, speed, "default_reset", "auto", false, false, false, std::nullopt,
                               options.link);
            // The port is released before the worker ends, also when the read fails.
            try {
                auto efuses = efuse::get_efuses(*esp).first;
                // The robot is named by its MAC before anything else is said of it.
                if (options.onMac && efuses) {
                    if (const efuse::EfuseField* mac = efuses->find(kMacField)) options.onMac(macText(mac->text()));
                }
                if (options.onInstalledFirmware && esp->loader()) readInstalledFirmware(*esp->loader(), options, log);
                esp->close();
                return efuses;
            } catch (...) {
                esp->close();
                throw;
            }
        },
        logfile, logfile, waitTask, options.async);
    if (failure) std::rethrow_exception(failure);
    if (!fieldSet || !*fieldSet) throw std::logic_error("the eFuse read gave no field set");

    const efuse::EfuseField* field = (*fieldSet)->find(kRevisionField);
    if (field == nullptr) {
        log.error(fmt::format("Could not find {} efuse", kRevisionField),
                  fmt::format("Lookup error: the {} eFuse set has no field named {}", (*fieldSet)->chip().chipName,
                              kRevisionField));
        return std::nullopt;
    }
    return field->get().asBool() ? 2 : 1;
}

}  // namespace app
