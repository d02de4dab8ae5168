// A scripted ROM loader (or flasher stub) behind a ScriptedPort: answers
// SYNC, register reads and writes, the SPI controller's user commands, slow
// flash reads, security info and baud changes, the way the tests need them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "loader/chip_traits.h"
#include "scripted_port.h"

namespace loader::testing {

class FakeChip {
public:
    struct RegWrite {
        uint32_t addr, value, mask, delay_us;
    };
    struct SpiCommand {
        uint8_t command;
        Bytes data;
        bool readPhase;
    };

    explicit FakeChip(const ChipTraits& traits, uint32_t magic) : traits_(&traits) {
        regs[traits.CHIP_DETECT_MAGIC_REG_ADDR] = magic;
        statusLength = traits.STATUS_BYTES_LENGTH;
    }

    void attach(ScriptedPort& port) {
        port.responder = [this](ScriptedPort& p, const Bytes& written) { onWrite(p, written); };
    }

    std::map<uint32_t, uint32_t> regs;
    size_t statusLength;
    bool stub = false;            // SYNC answers carry the value 0
    bool silent = false;          // answers nothing at all
    int ignoreSyncs = 0;          // SYNC requests left unanswered before answering
    bool secureDownload = false;  // READ_REG refused as an unknown command
    std::optional<uint32_t> refuseOp;  // answered with a failed status 01 05
    std::vector<RegWrite> regWrites;
    std::vector<uint8_t> ops;     // command codes received, in order
    std::vector<Bytes> requests;  // whole request packets, in order

    // SPI flash behind the controller.
    uint32_t flashId = 0x164020;
    std::array<uint8_t, 3> flashStatus = {0x00, 0x02, 0x00};
    int spiBusyPolls = 0;         // command register reads that still report busy
    std::vector<SpiCommand> spiCommands;

    Bytes flash;                  // answered by ESP_READ_FLASH_SLOW
    int shortFlashBlock = -1;     // answer block number n with one byte too few
    Bytes securityInfo;
    std::vector<std::pair<uint32_t, uint32_t>> baudChanges;

private:
    void onWrite(ScriptedPort& port, const Bytes& written);
    void answer(ScriptedPort& port, uint8_t op, uint32_t value, Bytes data, bool failed = false);
    void handle(ScriptedPort& port, const Bytes& request);
    void writeRegister(uint32_t addr, uint32_t value, uint32_t mask);
    uint32_t readRegister(uint32_t addr);
    void runSpiCommand();

    const ChipTraits* traits_;
    int busyLeft_ = 0;
};

}  // namespace loader::testing
