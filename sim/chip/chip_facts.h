// What distinguishes one simulated chip from another: one table row per chip.
//
// Each row holds the facts the ROM loader of that chip shows a host: the
// detection word, the status length of its answers, where its eFuses, UART
// clock divider and SPI flash controller registers live, which commands its
// ROM has, whether its flash begin takes a fifth word, the text it prints
// when it boots, its registers' reset values and what its ROM sets at start,
// and the second address window its peripherals are seen through.
// Behaviour that depends on the chip reads these rows; no code elsewhere asks
// "which chip is this".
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

// How the scenario's eFuse settings (by meaning) map onto eFuse words.
enum class EfuseLayout {
    Esp8266Otp,    // one block of four OTP words
    Esp32,         // blocks 0-3; block 0 holds MAC, package, revision, features
    Esp32S2Family  // blocks 0-10; MAC and package in block 1
};

// One eFuse block: where its read registers start in the eFuse window, and
// how many 32-bit words it has.
struct EfuseBlock {
    uint32_t offset;
    uint32_t words;
};

struct EfuseProgramming;  // efuse_programming.h

// A chip's eFuse controller as the host reads it: the same window of
// registers appears at every address in `windows` (the first is the one the
// chip's documentation names), and block n's words are read at
// window + blocks[n].offset + 4 * word. `programming` says how the host burns
// eFuses through the window; null where that is not modelled.
struct EfuseMap {
    std::span<const uint32_t> windows;
    uint32_t windowBytes;
    std::span<const EfuseBlock> blocks;
    const EfuseProgramming* programming;
};

// The UART clock divider register's fields: the integer part in bits
// 0..integerBits-1, and (where the chip has one) a fraction in sixteenths in
// bits 20-23. Every other bit is reserved and reads as 0.
struct ClockDividerLayout {
    uint32_t integerBits;
    bool fraction;
};

// A register's value, by address.
struct RegisterValue {
    uint32_t address;
    uint32_t value;
};

// A second name for a range of addresses: [start, start + bytes) reaches
// [target, target + bytes).
struct AddressMirror {
    uint32_t start;
    uint32_t bytes;
    uint32_t target;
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
    EfuseMap efuse;
    uint32_t encryptDisableReg;   // 0: not provided
    uint32_t encryptDisableMask;
    uint32_t uartClkdivReg;
    ClockDividerLayout clockDivider;
    uint32_t uartClockPerXtal;    // UART clock = crystal x this (0: fixed clock below)
    uint32_t fixedUartClockMHz;
    uint32_t defaultXtalMHz;
    bool fiveWordFlashBegin;      // flash begin and compressed begin carry a fifth word
    bool romEraseQuirk;           // the ROM erases more than asked (see rom_loader.cpp)
    bool writeRegEchoesLastRead;  // WRITE_REG's answer carries the last READ_REG value, not 0
    bool revisionInPackageWord;   // ESP32-S2 family: chip revision in block 1 word 3 bits 18-20
    bool adcCalibrationWord;      // ESP32-S2: ADC calibration marker in block 2 word 4
    bool usbOtg;                  // the ROM can talk over the chip's own USB port
    std::span<const uint8_t> romCommands;
    std::string_view downloadBootText;  // printed when it boots into download mode
    std::string_view firmwareBootText;  // printed when it boots from flash
    // Registers a host may read in the loader, at their documented reset
    // values (only the non-zero ones; sim/chip/tables/reset_values.inc).
    std::span<const RegisterValue> resetValues = {};
    // Registers the ROM leaves set when it starts, before any host command.
    std::span<const RegisterValue> romStartValues = {};
    // Where the peripherals are reached a second time, if anywhere.
    std::optional<AddressMirror> peripheralMirror = std::nullopt;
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
