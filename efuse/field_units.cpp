// The units some eFuse fields are shown in (see field_units.h).
#include "efuse/field_units.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "efuse/coding.h"
#include "loader/errors.h"

namespace efuse {

using loader::FatalError;

namespace {

// Converts raw eFuse values to their unit for display, and burn text back to raw values. Both
// directions switch on def.unit: unitText gives a text, unitNumber and unitName give the number
// and its unit apart, and parseUnitValue picks a parser. Millivolt text for the ADC reference
// passes through parseMillivolts, then range and step checks, then adcVrefCode, which undoes
// adcVrefMillivolts. No state is kept between calls. Text that fits no value ends in FatalError.
constexpr int kAdcVrefLowest = kAdcVrefBaseMillivolts - int(kAdcVrefMagnitudeMask) * kAdcVrefStepMillivolts;
constexpr int kAdcVrefHighest = kAdcVrefBaseMillivolts + int(kAdcVrefMagnitudeMask) * kAdcVrefStepMillivolts;

constexpr const char* kSdioVoltages[] = {"1.8V", "3.3V"};
constexpr uint64_t kWatchdogBaseCycles = 40000;

// Drops spaces only; a tab stays and makes the callers' comparisons fail. The cast to unsigned
// char is needed because std::tolower is undefined for negative char values.
std::string lowerNoBlanks(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ' ') continue;
        out += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// "1121", "1121mV", "1121 mV" -> 1121; nothing for other text.
std::optional<int64_t> parseMillivolts(const std::string& text) {
    std::string t = lowerNoBlanks(text);
    // The size test leaves a bare "mv" whole, so the digit check below refuses it.
    if (t.size() > 2 && t.compare(t.size() - 2, 2, "mv") == 0) t.resize(t.size() - 2);
    // Nine characters, sign included, give at most 999999999. That keeps strtoll from overflowing
    // and lets parseAdcVref narrow the result to int without loss.
    if (t.empty() || t.size() > 9) return std::nullopt;
    size_t start = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    // A sign counts only in first place and needs a digit after it, so "-", "+-5" and "11.2" are
    // all refused.
    if (start == t.size() || t.find_first_not_of("0123456789", start) != std::string::npos) return std::nullopt;
    return std::strtoll(t.c_str(), nullptr, 10);
}

// Expects a value already checked to lie in range and on a step, as the division would silently
// drop a remainder. 1121 gives 21 / 7 = 3, code 0x03; 1079 gives -3, code 0x13. 1100 gives zero
// steps and so code 0x00, not its twin 0x10.
uint64_t adcVrefCode(int millivolts) {
    const int steps = (millivolts - kAdcVrefBaseMillivolts) / kAdcVrefStepMillivolts;
    return steps < 0 ? (kAdcVrefSignBit | uint64_t(-steps)) : uint64_t(steps);
}

FieldValue parseAdcVref(const FieldDef& def, const std::string& text) {
    const auto mv = parseMillivolts(text);
    if (!mv) {
        throw FatalError(fmt::format("{} takes a voltage in millivolts (for example 1121), not '{}'", def.name, text));
    }
    const std::string range = fmt::format("from {} to {} mV, in steps of {} mV from {} mV", kAdcVrefLowest,
                                          kAdcVrefHighest, kAdcVrefStepMillivolts, kAdcVrefBaseMillivolts);
    if (*mv < kAdcVrefLowest) {
        throw FatalError(fmt::format("{} cannot be {} mV: it takes values {}; the nearest is {} mV", def.name, *mv,
                                     range, kAdcVrefLowest));
    }
    if (*mv > kAdcVrefHighest) {
        throw FatalError(fmt::format("{} cannot be {} mV: it takes values {}; the nearest is {} mV", def.name, *mv,
                                     range, kAdcVrefHighest));
    }
    // Counting from the lowest value keeps the offset non-negative, so / and % round down on both
    // sides of 1100. For 1120 the offset is 125, which leaves 6 after 17 steps; below becomes 995
    // + 119 = 1114, and the text offers 1114 and 1121. The range checks above ensure that both
    // neighbours can be reached.
    const int offset = int(*mv) - kAdcVrefLowest;
    if (offset % kAdcVrefStepMillivolts != 0) {
        const int below = kAdcVrefLowest + offset / kAdcVrefStepMillivolts * kAdcVrefStepMillivolts;
        throw FatalError(fmt::format("{} cannot be {} mV: it takes values {}; the nearest are {} mV and {} mV",
                                     def.name, *mv, range, below, below + kAdcVrefStepMillivolts));
    }
    return FieldValue(adcVrefCode(int(*mv)));
}

// Besides the voltages, the raw forms 0, 1, false and true are taken. The error quotes the text as
// typed, not the lowered copy.
FieldValue parseSdioVoltage(const FieldDef& def, const std::string& text) {
    const std::string t = lowerNoBlanks(text);
    if (t == "1.8v" || t == "1.8" || t == "0" || t == "false") return FieldValue(false);
    if (t == "3.3v" || t == "3.3" || t == "1" || t == "true") return FieldValue(true);
    throw FatalError(fmt::format("{} takes 1.8V or 3.3V (or 0 or 1), not '{}'", def.name, text));
}

}  // namespace

// Bits above the five of the code are masked away. 0x13 has magnitude 3 and the sign set, so it
// gives 1100 - 21 = 1079.
int adcVrefMillivolts(uint64_t code) {
    const int magnitude = int(code & kAdcVrefMagnitudeMask) * kAdcVrefStepMillivolts;
    return (code & kAdcVrefSignBit) != 0 ? kAdcVrefBaseMillivolts - magnitude : kAdcVrefBaseMillivolts + magnitude;
}

std::string unitText(const FieldDef& def, const FieldValue& value) {
    // The switch has no default, so a compiler can warn when a new unit has no case here.
    switch (def.unit) {
        case FieldUnit::None:
            return {};
        case FieldUnit::AdcVrefMillivolts:
            return fmt::format("{} mV", adcVrefMillivolts(value.asNumber()));
        case FieldUnit::SdioVoltage:
            return kSdioVoltages[value.asBool() ? 1 : 0];
        case FieldUnit::CodingScheme:
            return std::string(codingSchemeName(codingSchemeFromValue(value.asNumber())));
        case FieldUnit::LinearMillivolts:
            return fmt::format("{} mV", def.unitBase + def.unitStep * int64_t(value.asNumber()));
        case FieldUnit::SlowClockCycles:
            // Capping the shift at 32 avoids the undefined shift by 64 or more. 40000 needs 16
            // bits, so even the largest result fits in 64. A value of 2 gives 160000.
            return fmt::format("{} slow clock cycles", kWatchdogBaseCycles << std::min<uint64_t>(value.asNumber(), 32));
        case FieldUnit::HalfMilliseconds: {
            const uint64_t halves = value.asNumber();
            // Integer arithmetic prints the half exactly: 5 becomes "2.5 ms" and 4 becomes "2 ms".
            return fmt::format("{}{} ms", halves / 2, halves % 2 != 0 ? ".5" : "");
        }
        case FieldUnit::FlashWaitMilliseconds: {
            const uint64_t v = value.asNumber();
            // From 15 on each count is worth two milliseconds, so 14 shows 14 ms but 15 shows 30
            // ms.
            return fmt::format("{} ms", v < 15 ? v : 2 * v);
        }
        case FieldUnit::VddSpiSource:
            return value.asBool() ? "VDD_RTC_IO" : "1.8V LDO";
    }
    return {};
}

// Has to cover the same units as unitName, so that a number comes with a name and the other way
// round.
std::optional<int64_t> unitNumber(const FieldDef& def, const FieldValue& value) {
    switch (def.unit) {
        case FieldUnit::AdcVrefMillivolts:
            return adcVrefMillivolts(value.asNumber());
        case FieldUnit::LinearMillivolts:
            return def.unitBase + def.unitStep * int64_t(value.asNumber());
        default:
            return std::nullopt;
    }
}

std::string_view unitName(const FieldDef& def) {
    switch (def.unit) {
        case FieldUnit::AdcVrefMillivolts:
        case FieldUnit::LinearMillivolts:
            return "mV";
        default:
            return {};
    }
}

std::string rawText(const FieldDef& def, const FieldValue& value) {
    if (def.type == FieldType::Flag) return value.asBool() ? "1" : "0";
    // One hex digit per started group of four bits: a width of 5 gives (5 + 3) / 4 = 2 digits, as
    // in "0x03".
    return fmt::format("0x{:0{}x}", value.asNumber(), (def.width + 3) / 4);
}

bool sameMeaning(const FieldDef& def, const FieldValue& a, const FieldValue& b) {
    // Codes 0x00 and 0x10 both decode to 1100, so comparing the raw values would call them
    // different.
    if (def.unit == FieldUnit::AdcVrefMillivolts) {
        return adcVrefMillivolts(a.asNumber()) == adcVrefMillivolts(b.asNumber());
    }
    return a == b;
}

std::optional<int> ratedCpuFrequencyMHz(const EfuseFieldSet& efuses) {
    const EfuseField* rated = efuses.find(kCpuFreqRatedField);
    const EfuseField* low = efuses.find(kCpuFreqLowField);
    // The null tests come first, since the protection tests use both pointers.
    if (rated == nullptr || low == nullptr || rated->readProtected() || low->readProtected()) return std::nullopt;
    if (!rated->get().asBool()) return std::nullopt;
    return low->get().asBool() ? 160 : 240;
}

FieldValue parseUnitValue(const FieldDef& def, const std::string& text) {
    switch (def.unit) {
        case FieldUnit::AdcVrefMillivolts:
            return parseAdcVref(def, text);
        case FieldUnit::SdioVoltage:
            return parseSdioVoltage(def, text);
        default:
            break;
    }
    // A logic_error, not a FatalError, because the caller is at fault and not the typed text: only
    // fields with one of the two units above may be passed in.
    throw std::logic_error("parseUnitValue: the field takes its raw value");
}

}  // namespace efuse
