// The units and meanings some eFuse fields are shown in, besides their raw bits.
//
// A field whose table entry names a unit (FieldDef::unit) is shown in it by
// the summary, the JSON summary and get_field, and burn_efuse takes its value
// in the same unit:
//   - ADC_VREF: millivolts. The five bits are the ADC reference's deviation
//     from 1100 mV in 7 mV steps, sign (bit 4, set: below) and magnitude
//     (bits 0-3), so 995-1205 mV; a set sign with zero magnitude is 1100 mV
//     too. burn_efuse takes millivolts and refuses a value no code gives,
//     naming the nearest ones;
//   - XPD_SDIO_TIEH: "1.8V" (clear) or "3.3V" (set);
//   - CODING_SCHEME: the scheme's name ("None", "3/4", "Repeat");
//   - the newer chips' block-0 fields whose register file gives a unit:
//     USB_DREFH and USB_DREFL in millivolts, WDT_DELAY_SEL in slow clock
//     cycles, FLASH_TPUW in milliseconds, the ESP32-S2's VDD_SPI_TIEH as
//     the supply it selects. burn_efuse takes their raw values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "efuse/efuse_defs.h"
#include "efuse/field_set.h"

namespace efuse {

inline constexpr int kAdcVrefBaseMillivolts = 1100;
inline constexpr int kAdcVrefStepMillivolts = 7;
inline constexpr uint64_t kAdcVrefSignBit = 0x10;
inline constexpr uint64_t kAdcVrefMagnitudeMask = 0x0F;

// The millivolts an ADC_VREF code stands for.
int adcVrefMillivolts(uint64_t code);

// The value in the field's unit ("1121 mV", "3.3V", "3/4"); empty for a
// field without one.
std::string unitText(const FieldDef& def, const FieldValue& value);

// For a field shown as a number of its unit (millivolts), that number; its unit's name ("mV").
std::optional<int64_t> unitNumber(const FieldDef& def, const FieldValue& value);
std::string_view unitName(const FieldDef& def);

// The raw bits of a field with a unit, as the summary shows them beside it ("0x03").
std::string rawText(const FieldDef& def, const FieldValue& value);

// Whether two raw values of the field mean the same (ADC_VREF's two codes for 1100 mV).
bool sameMeaning(const FieldDef& def, const FieldValue& a, const FieldValue& b);

// The ESP32's rated CPU frequency, as its CHIP_CPU_FREQ_RATED and
// CHIP_CPU_FREQ_LOW give it (the link's chip features read them the same
// way): 160 MHz when both are set, 240 MHz when only the first is; nothing
// when no rating is burned, either is read-protected, or the chip has no
// such fields. The summary shows it beside CHIP_CPU_FREQ_RATED.
inline constexpr std::string_view kCpuFreqRatedField = "CHIP_CPU_FREQ_RATED";
inline constexpr std::string_view kCpuFreqLowField = "CHIP_CPU_FREQ_LOW";
std::optional<int> ratedCpuFrequencyMHz(const EfuseFieldSet& efuses);

// burn_efuse's text for a field with a unit: the raw value it stands for.
// FatalError for a text that is no such value (ADC_VREF: the nearest
// reachable values are named).
FieldValue parseUnitValue(const FieldDef& def, const std::string& text);

}  // namespace efuse
