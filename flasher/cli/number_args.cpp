// Range-checked number converters for romlink's arguments.
#include "flasher/cli/number_args.h"

#include <climits>
#include <string>

#include <fmt/format.h>

#include "loader/chip_traits.h"

namespace flasher {

using support::cli::ArgumentError;
using support::cli::Converter;

namespace {

// A converter for integers between low and high; `what` names the meaning
// in the refusal ("a 32-bit address"), which shows the bounds in hex for
// addresses and sizes and in decimal for rates and counts.
Converter ranged(std::string name, bool decimalOnly, int64_t low, int64_t high, std::string what, bool hex = true) {
    const Converter base = decimalOnly ? support::cli::asDecimalInt() : support::cli::asAutoInt();
    return Converter{std::move(name), [=](const std::string& text) -> std::any {
                         const int64_t value = std::any_cast<int64_t>(base.convert(text));
                         if (value < low || value > high) {
                             throw ArgumentError(hex ? fmt::format("{} is out of range for {} ({:#x} to {:#x})", text,
                                                                   what, low, high)
                                                     : fmt::format("{} is out of range for {} ({} to {})", text, what,
                                                                   low, high));
                         }
                         return value;
                     }};
}

}  // namespace

Converter asAddress() { return ranged("arg_auto_int", false, 0, 0xFFFFFFFF, "a 32-bit address"); }

Converter asWord() { return ranged("arg_auto_int", false, 0, 0xFFFFFFFF, "a 32-bit value"); }

Converter asMemorySize() { return ranged("arg_auto_int", false, 0, int64_t{1} << 32, "a memory size"); }

Converter asFlashOffset() {
    return ranged("arg_auto_int", false, 0, static_cast<int64_t>(loader::maxFlashSize()), "a flash offset or size");
}

Converter asBaud() { return ranged("arg_auto_int", false, 1, MAX_BAUD, "a baud rate", false); }

Converter asDecimalCount() { return ranged("int", true, INT_MIN, INT_MAX, "a count", false); }

}  // namespace flasher
