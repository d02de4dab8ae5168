// The plain description of one simulated chip and how it behaves.
//
// A test (or the romsim command) fills a Scenario and hands it to sim::Chip.
// Every field has a sensible default, so Scenario{} is a healthy ESP32 with a
// 4 MB flash in its application, waiting for a host to reset it into its ROM
// loader. Fault injection and the link-rate model are off by default, which
// keeps a chip deterministic and fast.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <string>
#include <vector>

#include "sim/chip/chip_facts.h"
#include "sim/line/scenario_error.h"
#include "sim/robot/robot_settings.h"

namespace sim {

struct FlashSettings {
    uint32_t size = 4 * 1024 * 1024;
    // JEDEC identification as the host reads it from 0x9F: manufacturer in
    // bits 0-7, memory type in 8-15, capacity code in 16-23. Absent: a
    // Winbond-style id (0xEF, 0x40) with the capacity code of `size`.
    std::optional<uint32_t> jedecId;
    // Flash contents live in this file when given (created filled with 0xFF,
    // or resized to `size`); otherwise in memory.
    std::string backingFile;
    // Status registers 1-3 at power-on.
    std::array<uint8_t, 3> status{0, 0, 0};
};

// eFuse contents, by meaning. Each chip maps them onto its own words; a field
// that a chip does not have is ignored for it.
struct EfuseSettings {
    std::array<uint8_t, 6> mac{0x24, 0x0A, 0xC4, 0x01, 0x02, 0x03};
    // ESP32 block 0 word 2 bits 16-23: the MAC's CRC-8; absent: the right one.
    std::optional<uint8_t> macCrc;
    std::optional<uint32_t> packageVersion;  // absent: 1 on the ESP32 (D0WD), 0 elsewhere
    uint32_t chipRevision = 1;       // ESP32: 0-3 (sets the three revision bits); ESP32-C3/C6: 0-7
    // ESP32 eFuse block 0 word 5 bit 20 (revision bit 1, the Zem board's
    // revision-2 marker); absent: follows chipRevision.
    std::optional<bool> chipVerRev2;
    bool singleCore = false;
    bool bluetoothDisabled = false;
    bool cpuFreqRated = false;       // ESP32 word 3 bit 13
    bool cpuFreqLow = false;         // ESP32 word 3 bit 12 (160 MHz)
    bool blk3PartiallyReserved = false;
    uint32_t vrefCalibration = 0;    // ESP32 word 4 bits 8-12
    uint32_t codingScheme = 0;       // ESP32 word 6 bits 0-1
    uint32_t flashCryptConfig = 0;   // ESP32 word 5 bits 28-31
    bool flashKeyReadProtected = false;          // ESP32 word 0 bit 16
    bool flashCryptConfigReadProtected = false;  // ESP32 word 0 bit 19
    bool flashKeyProgrammed = false;             // ESP32 words 14-20 non-zero
    bool encryptedDownloadDisabled = false;
    std::array<uint8_t, 6> keyPurposes{};        // ESP32-S2 family key blocks 0-5
    bool adcCalibrationInBlk2 = false;           // ESP32-S2 block 2 word 4 bits 4-6 = 1
};

// One eFuse word given raw: block, word within the block, value.
struct EfuseWord {
    uint32_t block = 0;
    uint32_t word = 0;
    uint32_t value = 0;
};

// The answer to GET_SECURITY_INFO (ROMs that have it).
struct SecurityInfo {
    std::optional<uint32_t> flags;  // absent: bit 2 set exactly in secure download mode
    uint8_t flashCryptCnt = 0;
    std::array<uint8_t, 7> keyPurposes{};
};

// How DTR and RTS reach EN and GPIO0.
enum class ResetCircuit {
    // The two-transistor auto-reset circuit of development boards.
    AutoReset,
    // A chip's own USB-JTAG-serial port: the lines are decoded inside the chip.
    UsbJtagSerial,
};

enum class AnswerFaultKind {
    Drop,            // the answer is never sent
    CorruptFraming,  // the frame carries a broken SLIP escape
    CorruptPayload,  // one byte of the answer's value field is inverted
    Late,            // the answer leaves after delayMs
    GarbageBefore,   // `garbage` is sent right before the answer's frame
    Vanish,          // instead of answering, the port vanishes (vanish hook)
};

struct AnswerFault {
    std::optional<uint8_t> command;  // answers to this command only; absent: any answer
    unsigned occurrence = 1;         // the n-th matching answer (1-based); 0: every one
    AnswerFaultKind kind = AnswerFaultKind::Drop;
    uint32_t delayMs = 0;
    std::vector<uint8_t> garbage{0x00, 0xFF, 0x55, 0x42};
};

struct Faults {
    bool silent = false;                // never sends a byte, whatever happens
    unsigned ignoredDownloadResets = 0; // this many resets into download mode boot the firmware instead
    std::vector<AnswerFault> answers;
};

struct Pacing {
    bool link = false;   // bytes take 10 bit times each at the line rate
    bool flash = false;  // erase and program take datasheet-like times
};

// A flasher stub image the chip recognises. When the host has downloaded
// exactly `text` at `text_start` and `data` at `data_start` into RAM and the
// ROM loader jumps to `entry`, the chip runs the flasher stub; after any other
// download it runs silently, as a real chip running code it cannot speak for.
struct StubImage {
    ChipKind chip = ChipKind::Esp32;
    uint32_t text_start = 0;
    std::vector<uint8_t> text;
    uint32_t data_start = 0;
    std::vector<uint8_t> data;
    uint32_t entry = 0;
};

// How the ROM loader answers the MEM_END that jumps into the downloaded code.
enum class MemEndAnswer {
    Normal,   // answers at once, and the code starts right after
    Late,     // answers memEndDelayMs later, and the code starts after that
    Missing,  // never answers; the code starts memEndDelayMs later
};


struct Scenario {
    ChipKind chip = ChipKind::Esp32;
    std::optional<uint32_t> detectMagic;  // absent: the chip's (first) value
    uint32_t xtalMHz = 0;                 // 0: the chip's usual crystal
    FlashSettings flash;
    EfuseSettings efuse;
    // Raw eFuse words, written over what `efuse` made of them (an eFuse words file).
    std::vector<EfuseWord> efuseWords;
    SecurityInfo security;
    bool secureDownloadMode = false;
    bool usbOtg = false;                  // ESP32-S2: the ROM talks over its USB port
    // Raw 32-bit words written over everything else (address -> value).
    std::map<uint32_t, uint32_t> registers;

    ResetCircuit resetCircuit = ResetCircuit::AutoReset;
    bool startInDownloadMode = false;     // as if a reset into download mode had just happened
    // Boot texts; absent: the chip's own.
    std::optional<std::string> downloadBootText;
    std::optional<std::string> firmwareBootText;
    // What the application prints after the boot text.
    std::string firmwareBanner = "Tovik V2 firmware\r\n";
    uint32_t firmwareBaud = 115200;
    // After EN rises, the time until the chip has latched GPIO0 and booted.
    uint32_t bootWindowMs = 30;
    // SYNC requests the ROM loader leaves unanswered after each reset into it
    // (real chips miss the first one, sometimes a few).
    unsigned unansweredSyncs = 1;
    // Commands the ROM loader refuses as one without them does (a ROM
    // revision that lacks, say, CHANGE_BAUDRATE).
    std::vector<uint8_t> romRefusedCommands;
    // The value field of the ROM's SYNC answers; absent: 0x20120707. Real
    // chips differ here (0x55552007 has been seen); a host must not rely on it.
    std::optional<uint32_t> syncAnswerValue;

    // Flasher stub images the chip runs after a RAM download (romsim: the
    // images built into the program; empty: every jump into RAM is silent).
    std::vector<StubImage> stubImages;
    // The stub acknowledges a flash write block as soon as it has arrived and
    // been checked, and programs it while the next block arrives; off: each
    // block is programmed before its answer.
    bool stubOverlap = true;
    MemEndAnswer memEndAnswer = MemEndAnswer::Normal;
    uint32_t memEndDelayMs = 200;

    Pacing pacing;
    Faults faults;

    // The robot around the chip (ESP32 only); absent: after a reset into its
    // firmware the chip prints its banner and ignores input.
    std::optional<RobotSettings> robot;
};

}  // namespace sim
