// The SPI NOR flash on the simulated chip's board.
//
// Contents live in memory and, when a backing file is given, are written
// through to it on every change, so a test can inspect the file and a later
// chip can start from it. It behaves like NOR flash: erasing sets whole 4 KB
// sectors to 0xFF, programming can only clear bits (new = old AND data), and
// addresses wrap at the end of the chip as the address lines do. The status
// registers and the identification answer the raw SPI commands the host
// sends through the controller's user-command registers.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "sim/chip/scenario.h"

namespace sim {

class SpiFlash {
public:
    static constexpr uint32_t kSectorSize = 0x1000;
    static constexpr uint32_t kBlockSize = 0x10000;
    static constexpr uint32_t kPageSize = 0x100;

    // Throws ScenarioError when the size is not a power of two of at least
    // 64 KB, or the backing file cannot be opened or sized.
    explicit SpiFlash(const FlashSettings& settings);

    uint32_t size() const { return uint32_t(data_.size()); }
    uint32_t jedecId() const { return jedecId_; }

    // Erases every sector that [offset, offset + length) touches.
    void erase(uint32_t offset, uint32_t length);
    void program(uint32_t offset, std::span<const uint8_t> bytes);
    std::vector<uint8_t> read(uint32_t offset, uint32_t length) const;

    // One raw SPI command: the command byte, what the host clocks out, and how
    // many bytes it clocks back in. Unknown commands read as 0xFF.
    std::vector<uint8_t> command(uint8_t opcode, std::span<const uint8_t> mosi, size_t misoBytes);
    uint8_t status(int index) const { return status_[size_t(index)]; }

    // Datasheet-like durations (typical values of a 4 MB Winbond part).
    static std::chrono::microseconds eraseTime(uint32_t offset, uint32_t length);
    static std::chrono::microseconds programTime(uint32_t length);
    // The flasher stub reading flash (a streamed read, an MD5) at about 10 MB/s.
    static std::chrono::nanoseconds readTime(uint32_t length);

private:
    void persist(uint32_t offset, uint32_t length);

    std::vector<uint8_t> data_;
    uint32_t jedecId_;
    std::array<uint8_t, 3> status_;
    bool volatileWriteEnabled_ = false;
    std::string backingPath_;
    std::fstream backing_;
};

}  // namespace sim
