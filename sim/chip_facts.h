// What distinguishes one simulated chip from another: one table row per chip.
//
// Each row holds the facts the ROM loader of that chip shows a host: the
// detection word, the status length of its answers, where its eFuses, UART
// clock divider and SPI flash controller registers live, which commands its
// ROM has, whether its flash begin takes a fifth word, and the text it prints
// when it boots. Behaviour that depends on the chip reads these rows; no code
// elsewhere asks "which chip is this".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sim {

enum class ChipKind { Esp8266, Esp32, Esp32S2, Esp32S3Beta2, Esp32S3Beta3, Esp32C3, Esp32C6Beta };

// Registers of the SPI flash controller's user-command interface.
struct SpiLayout {
    uint32_t base;      // command register (start bit 18)
    uint32_t usr;       // offsets from base
    uint32_t usr1;
    uint32_t usr2;
    uint32_t mosiDlen;  // 0: no length registers; lengths live in usr1 (ESP8266)
    uint32_t misoDlen;
    uint32_t w0;
};

// How the scenario's eFuse settings map onto words.
enum class EfuseLayout {
    Esp8266Otp,    // four OTP words at 0x3FF00050..0x3FF0005C
    Esp32,         // read words at 0x3FF5A000 + 4n, plus the system date register
    Esp32S2Family  // EFUSE_BASE: read words from +0x30, MAC at +0x44, block 1 word 3 at +0x50
};

struct ChipFacts {
    ChipKind kind;
    std::string_view name;        // "ESP32-S2"
    std::string_view optionName;  // "esp32s2"
    uint32_t detectMagic;         // word at 0x40001000
    std::optional<uint32_t> altDetectMagic;
    size_t statusLength;          // status bytes at the end of every ROM answer
    SpiLayout spi;
    EfuseLayout efuseLayout;
    uint32_t efuseBase;           // first eFuse/OTP word
    uint32_t efuseWindow;         // bytes of read-only eFuse words from efuseBase
    uint32_t encryptDisableReg;   // 0: not provided
    uint32_t encryptDisableMask;
    uint32_t uartClkdivReg;
    uint32_t uartClockPerXtal;    // UART clock = crystal x this (0: fixed clock below)
    uint32_t fixedUartClockMHz;
    uint32_t defaultXtalMHz;
    bool fiveWordFlashBegin;      // flash begin and compressed begin carry a fifth word
    bool romEraseQuirk;           // the ROM erases more than asked (see rom_loader.cpp)
    std::span<const uint8_t> romCommands;
    std::string_view downloadBootText;  // printed when it boots into download mode
    std::string_view firmwareBootText;  // printed when it boots from flash
};

inline constexpr uint32_t kChipDetectMagicReg = 0x40001000;
// The ROM prints its boot text at 115200 baud when its crystal is 40 MHz;
// on a measured-crystal chip the rate scales with the crystal (74880 at 26 MHz).
inline constexpr uint32_t kBootTextBaudAt40MHz = 115200;
// The rate the ROM loader runs at until it has measured the host's rate.
inline constexpr uint32_t kRomDefaultBaud = 115200;

const ChipFacts& chipFacts(ChipKind kind);
// By option name ("esp32c3"); nullptr when unknown.
const ChipFacts* findChipFacts(std::string_view optionName);
std::span<const ChipFacts> allChipFacts();

bool romHasCommand(const ChipFacts& facts, uint8_t command);

}  // namespace sim
