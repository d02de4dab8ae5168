// The board revision probe, findZemHardwareRevision: resets the robot's
// ESP32 into its ROM bootloader and reads the eFuse bit that tells the Zem
// board's revisions apart ("CHIP_VER_REV2": set on revision 2), so the
// answer never depends on the firmware in the flash. The eFuse read runs on
// a worker thread while the caller's wait task (the window pump) runs; the
// serial port is released by the time the probe returns, whatever happened.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/async_call.h"
#include "app/logger.h"
#include "app/updater_ui.h"
#include "loader/link_context.h"
#include "support/errors.h"
#include "support/output_sink.h"

namespace app {

// The eFuse field that marks a revision-2 board.
inline constexpr std::string_view kRevisionField = "CHIP_VER_REV2";
// The environment variable that sets the link speed of the eFuse read.
inline constexpr std::string_view kBaudVariable = "ROMLINK_BAUD";

// ROMLINK_BAUD holds no usable link speed.
class LinkSpeedError : public support::ToolError {
public:
    using support::ToolError::ToolError;
    std::string_view kind() const override { return "Setting error"; }
};

struct ProbeOptions {
    // The worker's environment (ROMLINK_BAUD is read from it), cancel token and clock.
    support::ToolServices async;
    // How the port is opened; empty: the process's serial ports.
    loader::LinkServices link;
    // Given the factory MAC address (the eFuse field "MAC") when the read has it.
    std::function<void(const std::string& mac)> onMac;
    // When set, the probe also reads which firmware the robot runs
    // (installed_firmware.h) and gives its version, when it finds one.
    std::function<void(const std::string& version)> onInstalledFirmware;
};

// The link speed a ROMLINK_BAUD value names: a decimal whole number from 1
// to 2147483647; LinkSpeedError otherwise.
uint32_t linkSpeedFrom(std::string_view text);

// Gives 2 or 1, or nothing (after an ERROR record) when the chip's eFuse set
// has no CHIP_VER_REV2. Raises whatever the eFuse read raised, unchanged
// (the chip does not answer, the port cannot be opened, a chip without eFuse
// support such as the ESP8266), and LinkSpeedError for an unusable
// ROMLINK_BAUD. logfile gets everything the read prints; waitTask (may be
// empty) is called while it runs.
std::optional<int> findZemHardwareRevision(Logger& log, const std::string& serialPort, support::OutputSink& logfile,
                                           const WaitTask& waitTask, const ProbeOptions& options = {});

}  // namespace app
