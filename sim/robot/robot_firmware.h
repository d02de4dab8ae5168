// The simulated robot's firmware: what its ESP32 runs after a reset into
// its firmware (the chip's Firmware path, when the scenario has a robot).
//
// At every boot it plans the boot from what the flash holds (robot_boot.h)
// and plays it out on the chip's UART: a failing boot loops for ever, a good
// one ends with the robot's console taking command lines. The console reads
// lines ended by LF or CR (at most 256 bytes; input before the console is
// up is lost, as a UART without a reader loses it) and runs the servo
// update command (robot_servo_update.h); other lines get a warning line.
//
// Timing: every step is a task on the chip's worker at its moment, and its
// bytes leave then, through the chip's UART model (link pacing, and noise
// when the host's rate differs from 115200). A reset ends the run: tasks of
// an earlier run find their run gone and do nothing. The only exception is
// plugging the cable in again, which happens whatever the chip does.
//
// Not thread-safe: the chip calls it, and runs its tasks, under its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sim/robot/robot_boot.h"
#include "sim/robot/robot_log.h"
#include "sim/robot/robot_settings.h"

namespace sim {

// What the firmware reaches of its chip.
struct RobotBoard {
    using Clock = std::chrono::steady_clock;

    FlashReader readFlash;
    uint32_t flashSize = 0;
    uint32_t chipRevision = 1;
    // Bytes out of the UART at the firmware's rate, now.
    std::function<void(std::string_view)> transmit;
    // Runs a task at `due` on the chip's worker, under the chip's lock.
    std::function<void(Clock::time_point due, std::function<void()> task)> schedule;
    // The USB cable is pulled (false) or plugged in again (true).
    std::function<void(bool plugged)> cable;
};

class RobotFirmware {
public:
    using Clock = RobotBoard::Clock;

    RobotFirmware(RobotSettings settings, RobotBoard board);

    // The chip has printed its ROM boot text and starts from flash.
    void boot(Clock::time_point now);
    // The chip is held in reset: the run ends.
    void halt();
    // Bytes the host sent while the firmware runs.
    void receive(std::span<const uint8_t> bytes);

private:
    static constexpr size_t kMaxLine = 256;

    void play(const Sequence& steps, Clock::time_point start);
    void playBootLoop(Clock::time_point roundStart);
    void onEvent(RobotEvent event);
    void handleLine(const std::string& line);
    uint32_t sinceReset() const;
    void say(LogLevel level, std::string_view tag, const std::string& message);

    const RobotSettings settings_;
    const RobotBoard board_;

    uint64_t run_ = 0;  // which boot the tasks belong to
    Clock::time_point bootStart_{};
    BootPlan plan_;
    bool consoleReady_ = false;
    bool updating_ = false;
    std::string line_;
    bool discarding_ = false;  // the current input line is too long
};

}  // namespace sim
