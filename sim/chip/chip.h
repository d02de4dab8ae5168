// A simulated chip at the far end of a serial line.
//
// sim::Chip is a sim::Device that behaves like one of the seven chips of the
// family as a host meets it through a USB-serial bridge: DTR and RTS reset it
// through the board's auto-reset circuit (reset_circuit.h); booted with GPIO0
// low it prints its ROM's boot text and runs the ROM serial loader
// (rom_loader.h) over SLIP (slip_peer.h) on its flash (spi_flash.h) and
// registers (chip_registers.h); booted with GPIO0 high it prints its boot
// text and the firmware's banner and then ignores input (or, when the
// scenario has a robot, boots the robot's firmware from its flash:
// robot_firmware.h). When the ROM loader jumps into a RAM download that is
// one of the scenario's flasher stub images, the chip runs the stub
// (stub_runner.h). What it does is fixed by a plain Scenario (scenario.h),
// including injected faults and the optional link-rate model.
//
// Calls come from the line server's thread; timed output and events run on
// the chip's own worker (output_queue.h). Without pacing or delays every
// answer is handed to the sender before receive() returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/chip/address_space.h"
#include "sim/chip/chip_facts.h"
#include "sim/line/device.h"
#include "sim/chip/efuse_memory.h"
#include "sim/line/output_queue.h"
#include "sim/chip/reset_circuit.h"
#include "sim/robot/robot_firmware.h"
#include "sim/chip/rom_loader.h"
#include "sim/chip/scenario.h"
#include "sim/chip/slip_peer.h"
#include "sim/chip/spi_flash.h"
#include "sim/chip/stub_runner.h"

namespace sim {

enum class ChipMode {
    Firmware,  // running its application: ignores input
    Reset,     // EN held low
    Booting,   // EN released, GPIO0 not yet latched
    Download,  // ROM serial loader
    RamCode,   // jumped into code the host loaded: the flasher stub, or silent
};

class Chip : public Device {
public:
    // Throws ScenarioError when the scenario cannot be built.
    explicit Chip(Scenario scenario);
    ~Chip() override;
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    void attach(Sender send) override;
    void receive(std::span<const uint8_t> bytes) override;
    void modemLines(bool dtr, bool rts) override;
    void baudChanged(uint32_t baud) override;
    void disconnected() override;

    // Called (on the chip's worker, no locks held) when an injected fault
    // makes the port vanish; romsim drops the line server's client here.
    void setVanishHook(std::function<void()> hook);
    // Called (on the chip's worker, no locks held) when the robot's USB cable
    // is pulled (false) or plugged in again (true); romsim takes its port
    // off the line and out of the ports file here, and back.
    void setCableHook(std::function<void(bool plugged)> hook);

    // Observation for tests and tooling.
    ChipMode mode();
    // The loader's UART rate; absent while it has not yet measured the host's.
    std::optional<uint32_t> romBaud();
    uint32_t readWord(uint32_t address);
    // eFuse word `index` of `block` (std::out_of_range when there is none).
    uint32_t efuseWord(size_t block, size_t index);
    std::vector<uint8_t> readFlash(uint32_t offset, uint32_t length);
    std::vector<RamSegment> ramSegments();
    const ChipFacts& facts() const { return facts_; }
    // Where the last jump into RAM went (after MEM_END with an entry point).
    std::optional<uint32_t> ramEntry();
    // The RAM code is one of the scenario's stub images and runs the flasher stub.
    bool stubRunning();

private:
    using Clock = OutputQueue::Clock;

    void enterReset();
    void startBoot();
    void finishBoot(uint64_t generation);  // mutex_ held
    void bootInto(bool download);
    void bootFirmware();
    void processFrame(std::vector<uint8_t>&& frame);
    void emitAnswer(uint8_t requestCommand, std::vector<uint8_t> packet, Clock::duration delay = {});
    // The jump into RAM code (stub_runner.h): the flasher stub when the RAM
    // holds one of the scenario's stub images, silence otherwise.
    void runRamCode(uint32_t entry, Clock::duration startDelay);
    void feedStub(std::span<const uint8_t> bytes);
    void emitFromStub(std::vector<uint8_t> frame, bool answer, Clock::time_point readyAt, Clock::duration delay);
    void emit(std::vector<uint8_t> bytes, uint32_t atBaud, Clock::duration extraDelay = {});
    // The loader's rate: absent while it waits to measure the host's; measured
    // from the host's first bytes; or set by CHANGE_BAUDRATE.
    enum class RateSource { Waiting, Measured, Changed };
    void setRomBaud(RateSource source, uint32_t baud = 0);
    uint32_t bootTextBaud() const;
    Clock::time_point linkTime(size_t bytes, uint32_t baud);

    const ChipFacts& facts_;
    const Scenario scenario_;
    const uint32_t xtalMHz_;

    std::mutex mutex_;
    EfuseMemory efuse_;
    AddressSpace memory_;
    SpiFlash flash_;
    RomLoader loader_;
    SlipDecoder decoder_;
    ResetCircuitModel circuit_;
    ChipMode mode_ = ChipMode::Firmware;
    uint64_t bootGeneration_ = 0;
    bool strapSeen_ = false;
    unsigned downloadResetsToIgnore_;
    std::optional<uint32_t> romBaud_;
    uint32_t hostBaud_ = kRomDefaultBaud;
    std::optional<uint32_t> ramEntry_;
    bool lineDown_ = false;  // the port vanished; nothing goes out until the host reconnects
    Clock::time_point linkFreeAt_{};
    std::vector<unsigned> faultMatches_;
    std::function<void()> vanishHook_;
    std::unique_ptr<StubRunner> stub_;  // the flasher stub, while it runs in RAM

    // ---- the robot (Scenario::robot): its firmware on the Firmware path
    RobotBoard robotBoard();
    std::unique_ptr<RobotFirmware> robot_;
    std::function<void(bool)> cableHook_;
    // ---- end of the robot

    OutputQueue output_;  // last: stopped first, before anything its tasks touch
};

}  // namespace sim
