// Civil dates and time zones: instants (UTC milliseconds) turned into the wall-clock date and
// time of a zone and back, and the date and time texts the system reads and writes.
//
// Contract: nothing here fails. Instants outside the supported range (about the years -9999 to
// 9999) are clamped to its nearest end; a local time that a zone skips or repeats resolves by
// the compatible rule (the offset in effect before the transition: a skipped time lands as far
// past the jump as it was meant to be, a repeated one takes the earlier instant); a midnight
// that cannot be resolved in a zone falls back to UTC. Texts and JSON that are not times give
// nothing. Weeks begin on Monday. An all-day date is stored at 00:00 UTC of its day.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/core-pure/formula/time_context.h"

namespace tw::json {
class Value;
}

namespace tw::pure {

// The supported instants, in milliseconds: every civil time of any zone stays within the years
// -9999 to 9999.
inline constexpr int64_t kMinInstantMs = -377705023201000;
inline constexpr int64_t kMaxInstantMs = 253402207200000;

// A proleptic Gregorian date; year -9999..9999, month 1..12, day 1..length of the month.
struct CivilDate {
  int16_t year = 1970;
  uint8_t month = 1;
  uint8_t day = 1;
  friend auto operator<=>(const CivilDate&, const CivilDate&) = default;
};

struct CivilTime {
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint32_t nanosecond = 0;  // 0..999,999,999
  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

// An instant as seen in a zone.
struct ZonedDateTime {
  int64_t seconds = 0;      // since the epoch, truncated toward zero
  int32_t nanoseconds = 0;  // same sign as the instant's sub-second part
  CivilDate date;
  CivilTime time;
  int32_t offset_seconds = 0;  // the zone's UTC offset at the instant
};

// The zone's UTC offset in seconds at an instant (whole seconds since the epoch).
int32_t utc_offset_at(const TimeZone& zone, int64_t epoch_seconds);

// The zone's abbreviation at an instant (whole seconds since the epoch), as clocks show it:
// "EEST", "GMT", "UTC"; "+03" or "+0530" for a fixed offset and for zones that name none.
std::string zone_abbreviation(const TimeZone& zone, int64_t epoch_seconds);

// Seconds over which a zone keeps one UTC offset: utc_offset_at gives `offset` for every second
// in [begin, end), and the stretch holds the second asked about. Where a daylight-saving rule
// decides, the stretch is that one second (callers then look each instant up).
struct OffsetStretch {
  int64_t begin = 0;
  int64_t end = 0;
  int32_t offset = 0;
};
OffsetStretch offset_stretch(const TimeZone& zone, int64_t epoch_seconds);

ZonedDateTime to_civil_datetime(int64_t instant_ms, const TimeZone& zone);
CivilDate to_civil_date(int64_t instant_ms, const TimeZone& zone);
// The UTC day of an instant; for an all-day date, its day.
CivilDate utc_civil_date(int64_t instant_ms);

// The first instant of a day in a zone (its midnight, or where the clocks stand after a jump
// over midnight).
int64_t start_of_day_ms(CivilDate date, const TimeZone& zone);
// The start of the zone's day holding the instant.
int64_t local_day_start(int64_t instant_ms, const TimeZone& zone);

// Where aggregations, trends and views place an entry's date: an all-day date at the local
// midnight of its calendar day in the reader's zone; a timed date recorded in another known zone
// at the same wall-clock time in the reader's zone; otherwise the start unchanged.
int64_t entry_instant(int64_t start_ms, std::optional<std::string_view> zone_name, bool all_day,
                      const TimeZone& context_zone);

// Resolves a wall-clock time of a zone (seconds since 1970-01-01T00:00 on that clock) to
// epoch seconds by the compatible rule. Nothing when the result leaves the supported range.
std::optional<int64_t> resolve_local_seconds(int64_t local_seconds, const TimeZone& zone);

// "2025-03-07": the year as at least four digits.
std::string date_text(CivilDate date);
// "Friday 7 March 2025": the weekday, the day without padding, the month, the year.
std::string long_day_text(CivilDate date);
// "2025-03-07T12:34:56.789Z".
std::string utc_iso_text(int64_t instant_ms);

// Exactly "YYYY-MM-DD" (each part may carry a sign, so "+999-01-01" and "-044-03-15" fit) and
// a real day; nothing otherwise.
std::optional<CivilDate> parse_date_only(std::string_view text);
// A bare date (00:00 UTC of the day) or an RFC 3339 / ISO 8601 timestamp with "Z" or an offset,
// white space around allowed.
std::optional<int64_t> parse_time_text(std::string_view text);
// A JSON string read by parse_time_text, or a JSON number of milliseconds (truncated, clamped to
// 64 bits; not finite gives nothing); any other JSON gives nothing.
std::optional<int64_t> json_time_ms(const tw::json::Value& value);

// Calendar helpers.
bool is_leap_year(int64_t year);
int days_in_month(int64_t year, int month);
bool is_valid_date(int64_t year, int month, int day);
// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t year, int month, int day);
CivilDate civil_from_days(int64_t days);

// Division rounding towards minus infinity (b > 0 or b < 0, never 0).
int64_t floor_div(int64_t a, int64_t b);

}  // namespace tw::pure
