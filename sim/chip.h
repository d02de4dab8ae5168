// A simulated chip at the far end of a serial line.
//
// sim::Chip is a sim::Device that behaves like one of the seven chips of the
// family as a host meets it through a USB-serial bridge: DTR and RTS reset it
// through the board's auto-reset circuit (reset_circuit.h); booted with GPIO0
// low it prints its ROM's boot text and runs the ROM serial loader
// (rom_loader.h) over SLIP (slip_peer.h) on its flash (spi_flash.h) and
// registers (chip_registers.h); booted with GPIO0 high it prints its boot
// text and the firmware's banner and then ignores input. What it does is
// fixed by a plain Scenario (scenario.h), including injected faults and the
// optional link-rate model.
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

#include "sim/address_space.h"
#include "sim/chip_facts.h"
#include "sim/device.h"
#include "sim/output_queue.h"
#include "sim/reset_circuit.h"
#include "sim/rom_loader.h"
#include "sim/scenario.h"
#include "sim/slip_peer.h"
#include "sim/spi_flash.h"

namespace sim {

enum class ChipMode {
    Firmware,  // running its application: ignores input
    Reset,     // EN held low
    Booting,   // EN released, GPIO0 not yet latched
    Download,  // ROM serial loader
    RamCode,   // jumped into code the host loaded: silent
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

    // Observation for tests and tooling.
    ChipMode mode();
    // The loader's UART rate; absent while it has not yet measured the host's.
    std::optional<uint32_t> romBaud();
    uint32_t readWord(uint32_t address);
    std::vector<uint8_t> readFlash(uint32_t offset, uint32_t length);
    std::vector<RamSegment> ramSegments();
    const ChipFacts& facts() const { return facts_; }
    // Where the last jump into RAM went (after MEM_END with an entry point).
    std::optional<uint32_t> ramEntry();

private:
    using Clock = OutputQueue::Clock;

    void enterReset();
    void startBoot();
    void finishBoot(uint64_t generation);  // mutex_ held
    void bootInto(bool download);
    void bootFirmware();
    void processFrame(std::vector<uint8_t>&& frame);
    void emitAnswer(uint8_t requestCommand, std::vector<uint8_t> packet);
    void emit(std::vector<uint8_t> bytes, uint32_t atBaud, Clock::duration extraDelay = {});
    void setRomBaud(std::optional<uint32_t> baud);
    uint32_t bootTextBaud() const;
    Clock::time_point linkTime(size_t bytes, uint32_t baud);

    const ChipFacts& facts_;
    const Scenario scenario_;
    const uint32_t xtalMHz_;

    std::mutex mutex_;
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

    OutputQueue output_;  // last: stopped first, before anything its tasks touch
};

}  // namespace sim
