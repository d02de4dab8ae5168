// Integer, type, subtype and address fields of CSV rows.
#include "parttool/fields.h"

#include <fmt/format.h>

#include <string>

#include "parttool/errors.h"
#include "parttool/text.h"

namespace parttable {

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int64_t scaled(int64_t value, int64_t factor, std::string_view text) {
    int64_t result = 0;
    if (__builtin_mul_overflow(value, factor, &result)) {
        throw InputError(fmt::format("Field value {} is out of range", text));
    }
    return result;
}

// The text without suffix letters: an integer, or else one of the keywords.
int64_t parseCore(std::string_view text, KeywordTable keywords) {
    int64_t value = 0;
    switch (parseIntegerText(text, value)) {
        case IntegerParse::Ok:
            return value;
        case IntegerParse::OutOfRange:
            throw InputError(fmt::format("Field value {} is out of range", text));
        case IntegerParse::NotInteger:
            break;
    }
    if (keywords.empty()) throw InputError(fmt::format("Invalid field value {}", text));
    std::string lowered(text);
    for (char& c : lowered) c = asciiLower(c);
    if (const auto found = findKeyword(keywords, lowered)) return *found;
    std::string known;
    for (const Keyword& keyword : keywords) {
        if (!known.empty()) known += ", ";
        known += keyword.name;
    }
    throw InputError(fmt::format("Value '{}' is not valid. Known keywords: {}", text, known));
}

}  // namespace

IntegerParse parseIntegerText(std::string_view text, int64_t& value) {
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() >= 2 && text[0] == '0') {
        const char prefix = asciiLower(text[1]);
        if (prefix == 'x') base = 16;
        if (prefix == 'o') base = 8;
        if (prefix == 'b') base = 2;
        if (base != 10) {
            text.remove_prefix(2);
            // One underscore may follow the prefix, as in 0x_ff.
            if (text.size() > 1 && text.front() == '_') text.remove_prefix(1);
        }
    }
    if (text.empty() || text.front() == '_' || text.back() == '_') return IntegerParse::NotInteger;
    // A decimal number other than zero may not begin with a zero.
    if (base == 10 && text.front() == '0' && text.find_first_not_of("0_") != std::string_view::npos) {
        return IntegerParse::NotInteger;
    }
    // Accumulate as a negative number so that INT64_MIN fits.
    int64_t accumulated = 0;
    bool overflow = false;
    char previous = 0;
    for (const char c : text) {
        if (c == '_') {
            if (previous == '_') return IntegerParse::NotInteger;
            previous = c;
            continue;
        }
        const int digit = digitValue(c);
        if (digit >= base) return IntegerParse::NotInteger;
        if (__builtin_mul_overflow(accumulated, base, &accumulated) ||
            __builtin_sub_overflow(accumulated, digit, &accumulated)) {
            overflow = true;  // keep scanning: a later bad character still makes it no integer
        }
        previous = c;
    }
    if (overflow) return IntegerParse::OutOfRange;
    if (!negative) {
        if (accumulated == INT64_MIN) return IntegerParse::OutOfRange;
        accumulated = -accumulated;
    }
    value = accumulated;
    return IntegerParse::Ok;
}

int64_t parse_int(std::string_view text, KeywordTable keywords) {
    // Each trailing k/K or m/M scales what precedes it, so "4kk" is 4 KiB
    // times 1024. The letters are taken off in a loop, not by recursion: a
    // field may carry any number of them.
    std::string_view core = text;
    while (!core.empty()) {
        const char last = core.back();
        if (last != 'k' && last != 'K' && last != 'm' && last != 'M') break;
        core.remove_suffix(1);
    }
    int64_t value = parseCore(core, keywords);
    // Apply the factors from the innermost letter outwards; an overflow names
    // the text up to the letter that caused it.
    for (std::size_t end = core.size() + 1; end <= text.size(); ++end) {
        const char letter = text[end - 1];
        const int64_t factor = (letter == 'k' || letter == 'K') ? 1024 : 1024 * 1024;
        value = scaled(value, factor, text.substr(0, end));
    }
    return value;
}

int64_t parse_type(std::string_view text) {
    if (text.empty()) throw InputError("Field 'type' can't be left empty.");
    return parse_int(text, typeKeywords());
}

int64_t parse_subtype(std::string_view text, int64_t type) {
    if (text.empty()) return 0;
    return parse_int(text, subtypeKeywords(type));
}

std::optional<int64_t> parse_address(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return parse_int(text);
}

}  // namespace parttable
