// A test client of the flasher stub built on the link's own pieces: the
// loader object that detection makes for a stub already running (eight zero
// SYNC answers), and its command()/check_command() exchanges over SLIP for
// the stub's flash operations, as romlink's write_flash, read_flash,
// verify_flash and erase commands use them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loader/esp_loader.h"
#include "support/output_sink.h"

namespace stubtest {

using Bytes = std::vector<uint8_t>;

// The emulation driver's test registers (tests/stub/qemu/emu_driver.c).
inline constexpr uint32_t EMU_CONTROL = 0x7FF00000;
inline constexpr uint32_t EMU_CONTROL_OVERLAP = 1;
inline constexpr uint32_t EMU_CONTROL_TIMING = 2;
inline constexpr uint32_t EMU_BAUD = 0x7FF00010;
inline constexpr uint32_t EMU_RAM_BASE = 0x7FE00000;
inline constexpr uint32_t EMU_FLASH_SIZE = 4u << 20;
inline constexpr int EMU_EXIT_JUMP = 3;

class StubClient {
public:
    // Connects without reset to the stub at `url` and detects the chip.
    StubClient(support::OutputSink& sink, const std::string& url);

    loader::ESPLoader& loader() { return *loader_; }

    // A write as write_flash sends it: begin, blocks of `blockSize` (plain
    // blocks padded with 0xFF), end without leaving the stub.
    void writeFlash(uint32_t offset, const Bytes& data, bool compress, uint32_t blockSize = 0x4000);
    // The streamed read; checks the stub's closing MD5 against the bytes.
    Bytes readFlash(uint32_t offset, uint32_t length);
    // The stub's MD5 of a region, as 16 raw bytes.
    Bytes md5(uint32_t offset, uint32_t size);
    void eraseRegion(uint32_t offset, uint32_t size);
    void eraseFlash();
    // The flash geometry, as the front end sends it after detecting the size.
    void setFlashSize(uint32_t size);
    // A RAM download: begin, blocks, end (a non-zero entry starts the code).
    void loadRam(uint32_t address, const Bytes& data, uint32_t entry);

private:
    std::unique_ptr<loader::ESPLoader> loader_;
};

Bytes md5Of(const Bytes& data);
Bytes zlibCompress(const Bytes& data, int level = 9);
// Reproducible bytes that compress as firmware does (runs, text, noise).
Bytes firmwareLike(size_t size, uint32_t seed);

}  // namespace stubtest
