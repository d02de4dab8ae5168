// The "notBefore" time of a signed release manifest: an RFC 3339 date and
// time ("2027-01-02T18:30:00Z", "2027-01-02T19:30:00.25+01:00"), read into
// an instant that compares across time zones.
//
// A maker gives each signed manifest the time from which it counts; the
// updater refuses a signed manifest whose time is earlier than that of the
// manifest it has stored, so a replayed older release cannot take a robot
// back (release_store.h).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace app::store {

struct ReleaseTime {
    std::int64_t seconds = 0;     // since 1970-01-01T00:00:00Z (a leap second counts as the next second's start)
    std::int32_t nanoseconds = 0; // 0 to 999999999
    auto operator<=>(const ReleaseTime&) const = default;
};

// The instant of an RFC 3339 "date-time": full date, "T" (or "t" or a
// space), time with seconds, up to nine fraction digits, then "Z" (or "z")
// or an offset "+HH:MM" / "-HH:MM". Years 0000 to 9999; the day must exist
// in its month; seconds up to 60 (a leap second). Nothing for anything else.
std::optional<ReleaseTime> parseReleaseTime(std::string_view text);

}  // namespace app::store
