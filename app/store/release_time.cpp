// RFC 3339 date-time reading.
#include "app/store/release_time.h"

#include <cstddef>

namespace app::store {

namespace {

// The number written by exactly `count` decimal digits at text[at], or -1.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    // The bounds test comes first so that callers may ask past the end of a short text; they get
    // -1, which can't be mistaken for a number because signs are refused.
    if (at + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    // The year is made to begin in March, so a leap day falls at its end and January and February
    // belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Integer division truncates toward zero, so negative years are shifted to round down: January
    // 0000 becomes year -1 and era -1, with yearOfEra 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // Months count from March as 0, and the fraction gives the days before each: 0 for March, 31
    // for April, 61 for May.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 1970-01-01 becomes year 1969: era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4 *
    // 146097 + 135080 - 719468 is 0.
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::optional<ReleaseTime> parseReleaseTime(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS is 19 characters.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60)
        return std::nullopt;
    // This must follow the month check, since daysInMonth uses the month as an array index.
    if (day > daysInMonth(year, month)) return std::nullopt;

    std::size_t at = 19;
    std::int32_t nanoseconds = 0;
    if (text[at] == '.') {
        ++at;
        std::size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Stopping at nine digits also keeps the value within 32 bits.
            if (++digits > 9) return std::nullopt;
            nanoseconds = nanoseconds * 10 + (text[at] - '0');
            ++at;
        }
        if (digits == 0) return std::nullopt;
        // Pads the fraction to nine digits: ".25" is read as 25 and becomes 250000000.
        for (std::size_t i = digits; i < 9; ++i) nanoseconds *= 10;
    }

    int offsetMinutes = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at] == '+' ? 1 : -1;
        const int offsetHours = digitsAt(text, at + 1, 2);
        const int offsetMinute = digitsAt(text, at + 4, 2);
        // The colon is tested last because only a successful digitsAt at at + 4 proves that
        // text[at + 3] exists.
        if (offsetHours < 0 || offsetHours > 23 || offsetMinute < 0 || offsetMinute > 59 || text[at + 3] != ':')
            return std::nullopt;
        offsetMinutes = sign * (offsetHours * 60 + offsetMinute);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;

    const std::int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
                                 static_cast<std::int64_t>(offsetMinutes) * 60;
    return ReleaseTime{.seconds = seconds, .nanoseconds = nanoseconds};
}

}  // namespace app::store
