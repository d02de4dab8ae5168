// What the simulated robot's ESP32 prints after a reset into its firmware,
// decided by what its flash holds.
//
// The chip's ROM checks the second-stage bootloader image at 0x1000; the
// bootloader checks the partition table at 0x8000 (magic, MD5 entry, the
// table's rules, every partition inside the flash), lists it, picks the
// application as the OTA data says (robot_ota_select.h) and checks its image
// (robot_image.h); the application then starts and the robot's firmware
// brings up its console. Whatever fails prints what a real board prints in
// that case and ends in a reset loop that never reaches the console:
//
//   bootloader header not 0xE9   "invalid header: 0xffffffff" again and again,
//                                with a watchdog reset now and then
//   bootloader damaged           "csum err:0x..!=0x..", "ets_main.c 371", reset
//   partition table unusable     "E (..) flash_parts: ...", "E (..) boot: load
//                                partition table error!", software reset
//   no application that checks   "E (..) esp_image: ...", "E (..) boot: No
//                                bootable app partitions in the partition
//                                table", software reset
#pragma once

#include <cstdint>
#include <optional>

#include "sim/robot/robot_image.h"
#include "sim/robot/robot_log.h"
#include "sim/robot/robot_ota_select.h"
#include "sim/robot/robot_settings.h"

namespace sim {

struct RunningApp {
    AppPartition partition;
    std::optional<AppDescription> description;  // absent: the image has none
    uint32_t entry = 0;
};

struct BootPlan {
    // From the reset on (after the ROM's boot text); with an application
    // its last step is RobotEvent::ConsoleReady.
    Sequence steps;
    // The application that runs; absent when the boot fails, and `steps`
    // then repeat for ever, a new round every `loopPeriodMs`.
    std::optional<RunningApp> app;
    uint32_t loopPeriodMs = 0;
};

struct BootInputs {
    FlashReader read;
    uint32_t flashSize = 0;
    uint32_t chipRevision = 1;
    RobotSettings robot;
};

BootPlan planBoot(const BootInputs& inputs);

// The firmware's banner line names its version: "SysModManager:
// ZemFirmwareESP32 V" and this text ("unknown" for an image without an
// application description).
std::string firmwareVersion(const RunningApp& app);

}  // namespace sim
