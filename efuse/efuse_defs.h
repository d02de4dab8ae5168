// The eFuse definitions of each supported chip, as plain data.
//
// A chip's eFuses are blocks of 32-bit words; a field is a run of bits in one
// block. The block and field tables come from the chips' register files (see
// tables/generate_tables.py, which writes tables/<chip>_table.inc); this file
// adds the chip facts around them: which chip option and chip name use which
// table, the eFuse peripheral's base address on that chip, and how its
// programming works.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace efuse {

enum class FieldType : uint8_t {
    Flag,    // one bit: true or false
    Number,  // an unsigned number of up to 64 bits
    Mac,     // a 48-bit MAC address, shown most significant byte first
    Key,     // a whole key block, shown as its bytes
    Bytes,   // any other run of bits, shown as its bytes
};

// The unit or meaning a field's raw bits are shown in, besides the bits.
enum class FieldUnit : uint8_t {
    None,
    AdcVrefMillivolts,  // ESP32 ADC_VREF: 1100 mV plus sign (bit 4) and magnitude in 7 mV steps
    SdioVoltage,        // ESP32 XPD_SDIO_TIEH: clear "1.8V", set "3.3V"
    CodingScheme,       // ESP32 CODING_SCHEME: the scheme's name
    LinearMillivolts,   // unitBase + unitStep x value, in mV (USB_DREFH: 1760 + 80 x value)
    SlowClockCycles,    // WDT_DELAY_SEL: 40000 slow clock cycles, doubled per step
    HalfMilliseconds,   // ESP32-S2 FLASH_TPUW: value / 2 ms
    FlashWaitMilliseconds,  // ESP32-S3/C3 FLASH_TPUW: value ms below 15, else twice the value
    VddSpiSource,       // ESP32-S2 VDD_SPI_TIEH: clear "1.8V LDO", set "VDD_RTC_IO"
};

struct BlockDef {
    uint8_t index;
    std::string_view name;   // "BLOCK1"
    std::string_view alias;  // "flash_encryption", or empty
    uint16_t readOffset;     // first read register, from the peripheral base
    uint8_t words;
    int16_t writeOffset;     // first write-data register (ESP32), or -1
    int8_t writeProtectBit;  // bit of WR_DIS protecting the whole block, or -1
    int8_t readProtectBit;   // bit of RD_DIS protecting the whole block, or -1
    bool writeProtectGuessed;  // no document at hand states writeProtectBit
    bool readProtectGuessed;   // no document at hand states readProtectBit
};

struct FieldDef {
    std::string_view name;
    uint8_t block;
    uint8_t word;  // word of the block holding the lowest bit
    uint8_t bit;   // the lowest bit within that word
    uint16_t width;
    FieldType type;
    FieldUnit unit;
    int32_t unitBase;  // LinearMillivolts: the value 0 stands for this
    int32_t unitStep;  // LinearMillivolts: each step adds this
    int8_t writeProtectBit;    // bit of WR_DIS, or -1
    int8_t readProtectBit;     // bit of RD_DIS, or -1
    bool writeProtectGuessed;  // no document at hand states writeProtectBit
    bool readProtectGuessed;   // no document at hand states readProtectBit
    std::string_view category;
    std::string_view description;

    unsigned firstBit() const { return unsigned(word) * 32 + bit; }
};

// Another name by which get_field and burning find a field.
struct FieldAlias {
    std::string_view alias;  // "XPD_SDIO"
    std::string_view field;  // "XPD_SDIO_REG"
};

// The programming registers (offsets from the peripheral base).
struct ProgramDef {
    uint16_t conf;        // EFUSE_CONF: operation code
    uint16_t cmd;         // EFUSE_CMD: command bits, cleared by the chip when done
    uint16_t programOp;   // op code for programming
    uint16_t readOp;      // op code for reloading the read registers
    uint32_t programCmd;  // EFUSE_CMD bit that programs
    uint32_t readCmd;     // EFUSE_CMD bit that reloads
    int8_t blockShift;    // where EFUSE_CMD takes the block number, or -1 (all blocks at once)
    int16_t data;         // shared programming data registers, or -1 (per-block write registers)
    uint8_t dataWords;
    int16_t check;  // shared check-code registers, or -1
    uint8_t checkWords;
    int16_t decodeStatus;  // decoding warnings of the 3/4 coding scheme, or -1
};

// How the ESP32 codes its blocks 1-3 (CODING_SCHEME).
enum class CodingScheme { None, ThreeQuarters, Repeat };

enum class ProgramStyle {
    Esp32,    // blocks 0-3, per-block write registers, coding scheme in block 0
    Esp32S2,  // blocks 0-10 through shared programming registers, block number in EFUSE_CMD
};

struct ChipDefs {
    std::string_view option;     // chip option, "esp32"
    std::string_view chipName;   // CHIP_NAME of the chip's loader class, "ESP32"
    std::string_view tableName;  // the register file the tables come from
    ProgramStyle style;
    uint32_t base;     // the eFuse peripheral's base address on this chip
    uint32_t svdBase;  // the base the register file gives
    std::span<const BlockDef> blocks;
    std::span<const FieldDef> fields;
    std::span<const FieldAlias> aliases;
    ProgramDef program;

    const BlockDef* block(unsigned index) const;
    // A block by its name ("BLOCK3"), alias ("flash_encryption") or number ("3").
    const BlockDef* findBlock(std::string_view name) const;
    // A field by its name or one of its aliases.
    const FieldDef* findField(std::string_view name) const;
    const FieldDef& field(std::string_view name) const;  // std::logic_error when absent
    uint32_t readAddress(const BlockDef& block, unsigned word) const { return base + block.readOffset + 4 * word; }
};

// Every supported chip, in the order of the chip options.
std::span<const ChipDefs> supportedChips();
// By chip option ("auto" gives the ESP32's); nothing for another option.
const ChipDefs* defsForOption(std::string_view option);
// By CHIP_NAME ("ESP32-S2"); nothing for another name.
const ChipDefs* defsForChipName(std::string_view chipName);

// The chip options get_esp and the command line accept: "auto", then the
// options of supportedChips() in their order.
std::vector<std::string> chipOptions();

}  // namespace efuse
