// The ROM serial loader: one request packet in, its answers out.
//
// RomLoader is the command interpreter of a chip in download mode. It knows
// nothing of time, threads or the line: the chip feeds it decoded SLIP
// payloads and gets back the answer packets (unframed), how long the flash
// work would take, and what the loader does afterwards (switch its baud
// rate, run the application, reboot, jump into RAM).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sim/chip/address_space.h"
#include "sim/chip/chip_facts.h"
#include "sim/chip/rom_protocol.h"
#include "sim/chip/scenario.h"
#include "sim/chip/spi_flash.h"

namespace sim {

enum class LoaderExit {
    None,
    RunUserCode,  // FLASH_END / FLASH_DEFL_END asking to run the application
    Reboot,       // ... asking for a reboot
    JumpToRam,    // MEM_END with an entry point
};

struct LoaderOutcome {
    uint8_t command = 0;                 // the request's command code
    std::vector<rom::Bytes> answers;     // unframed, in order
    std::chrono::microseconds busy{0};   // flash work before the answers
    std::optional<uint32_t> switchBaud;  // after the answers have left
    LoaderExit exit = LoaderExit::None;
    uint32_t entry = 0;
};

// One RAM download block as it was stored (for tests and tooling).
struct RamSegment {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

class RomLoader {
public:
    RomLoader(const ChipFacts& facts, const Scenario& scenario, AddressSpace& memory, SpiFlash& flash);
    ~RomLoader();
    RomLoader(const RomLoader&) = delete;
    RomLoader& operator=(const RomLoader&) = delete;

    LoaderOutcome handle(std::span<const uint8_t> packet);
    // A fresh ROM after a reset: no download in progress, the first SYNCs
    // to be left unanswered again.
    void restart();

    const std::vector<RamSegment>& ramSegments() const { return ramSegments_; }

private:
    struct Request;
    struct Download;  // RAM or flash write in progress
    class Inflater;

    void answer(LoaderOutcome& out, uint8_t command, uint32_t value, std::span<const uint8_t> payload = {}) const;
    void fail(LoaderOutcome& out, uint8_t command, uint8_t error) const;
    void unsupported(LoaderOutcome& out) const;

    void sync(const Request& rq, LoaderOutcome& out);
    void readReg(const Request& rq, LoaderOutcome& out);
    void writeReg(const Request& rq, LoaderOutcome& out);
    void memBegin(const Request& rq, LoaderOutcome& out);
    void memData(const Request& rq, LoaderOutcome& out);
    void memEnd(const Request& rq, LoaderOutcome& out);
    void flashBegin(const Request& rq, LoaderOutcome& out);
    void flashData(const Request& rq, LoaderOutcome& out);
    void flashEnd(const Request& rq, LoaderOutcome& out);
    void deflBegin(const Request& rq, LoaderOutcome& out);
    void deflData(const Request& rq, LoaderOutcome& out);
    void spiSetParams(const Request& rq, LoaderOutcome& out);
    void spiAttach(const Request& rq, LoaderOutcome& out);
    void readFlashSlow(const Request& rq, LoaderOutcome& out);
    void changeBaudrate(const Request& rq, LoaderOutcome& out);
    void flashMd5(const Request& rq, LoaderOutcome& out);
    void securityInfo(const Request& rq, LoaderOutcome& out);

    // Checks a data command's 16-byte header, length and checksum; answers
    // the error itself and returns nullopt when they are wrong.
    std::optional<std::span<const uint8_t>> dataBlock(const Request& rq, LoaderOutcome& out) const;
    uint32_t eraseLength(uint32_t offset, uint32_t eraseSize) const;
    void eraseForWrite(uint32_t offset, uint32_t length, LoaderOutcome& out);

    const ChipFacts& facts_;
    const Scenario& scenario_;
    AddressSpace& memory_;
    SpiFlash& flash_;
    std::unique_ptr<Download> ram_;
    std::unique_ptr<Download> flashWrite_;
    std::unique_ptr<Inflater> inflater_;
    std::vector<RamSegment> ramSegments_;
    unsigned syncsToIgnore_;   // SYNCs still to be left unanswered since the last reset
    uint32_t lastReadValue_ = 0;  // the value of the last READ_REG answer since the last reset
};

}  // namespace sim
