/*
 * Converts between instants in milliseconds and the date texts of answers and arguments, with a
 * few small helpers for answers beside them. Reading goes from trimmed text through whole_day or
 * parse_iso_date_time to a range-checked instant. Writing puts characters straight into a fixed
 * buffer, and AnswerTimes also remembers the zone, the stretch of time with one offset and two
 * days, so that many nearby instants cost little. A whole day is kept as midnight UTC and written
 * without a zone; a moment is written at its zone's offset.
 */
#include "core/tools/fmt/answer_dates.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/core-pure/formula/civil_time.h"
#include "core/json/message_text.h"
#include "core/json/write.h"
#include "core/platform/environment.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/cases/entry_create_defaults.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {
namespace {

// An answer formats many times in a row, and finding the zone (the system's setting, the zone
// database) costs far more than the formatting. The zone found is kept for a second at most, and
// found again at once when the name asked for or TZ changes.
const pure::TimeZone& answer_zone(const std::optional<std::string>& zone) {
  // One memo per thread, so no lock is needed. The reference handed out changes when a later call
  // on the same thread finds another zone; a caller that needs it longer must copy it.
  struct Memo {
    bool set = false;
    std::optional<std::string> name;
    std::optional<std::string> tz;
    std::chrono::steady_clock::time_point at;
    pure::TimeZone zone;
  };
  thread_local Memo memo;
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::string> tz = platform::env_var("TZ");
  // set is needed because a fresh memo has no name, which would otherwise equal a request without
  // a zone.
  if (!memo.set || memo.name != zone || memo.tz != tz || now - memo.at >= std::chrono::seconds(1)) {
    memo = Memo{true, zone, std::move(tz), now, core::zone_or_system(zone)};
  }
  return memo.zone;
}

constexpr std::string_view kDateFix =
    "Use YYYY-MM-DD for a whole day, or an ISO date-time such as 2026-10-11T07:00:00+03:00 (or 2026-10-11T07:00 with "
    "tz).";

EngineError not_a_date(std::string_view shown) {
  return invalid_error(fmt::format("\"{}\" is not a date.", json::shown_in_message(shown)), std::string(kDateFix));
}

// Both ends are included.
bool in_range(int64_t ms) { return ms >= pure::kMinInstantMs && ms <= pure::kMaxInstantMs; }

// A calendar day alone: no ":" and exactly a real YYYY-MM-DD.
std::optional<pure::CivilDate> whole_day(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return std::nullopt;
  return pure::parse_date_only(text);
}

// Reads exactly n digits from the start and ignores what follows. out is left as it was on
// failure.
bool digits(std::string_view s, size_t n, int& out) {
  if (s.size() < n) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// The fields are the clock as written; instant_of applies the offset or the zone.
struct IsoDateTime {
  pure::CivilDate date;
  int hour = 0, minute = 0, second = 0;
  int64_t nanos = 0;
  std::optional<int32_t> offset_seconds;  // none: a local time
};

// "YYYY-MM-DDTHH:MM[:SS[.fraction]]" then nothing, "Z", or "+HH:MM"/"-HH:MM", then an optional
// "[annotation]" after an offset.
std::optional<IsoDateTime> parse_iso_date_time(std::string_view text) {
  size_t t = text.find_first_of("Tt");
  if (t == std::string_view::npos) return std::nullopt;
  auto date = pure::parse_date_only(text.substr(0, t));
  if (!date) return std::nullopt;
  IsoDateTime out;
  out.date = *date;
  std::string_view rest = text.substr(t + 1);
  // The order matters: the length is checked before rest[2] is read. After this, "07:00" is known
  // to be five characters long.
  if (!digits(rest, 2, out.hour) || rest.size() < 5 || rest[2] != ':' || !digits(rest.substr(3), 2, out.minute)) {
    return std::nullopt;
  }
  rest.remove_prefix(5);
  if (rest.starts_with(':')) {
    if (!digits(rest.substr(1), 2, out.second)) return std::nullopt;
    rest.remove_prefix(3);
    if (rest.starts_with('.') || rest.starts_with(',')) {
      rest.remove_prefix(1);
      size_t n = 0;
      // The first digit is worth 100000000 nanoseconds: .25 gives 200000000 + 50000000. Digits
      // after the ninth are read but add nothing.
      int64_t scale = 100000000;
      while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') {
        if (n < 9) out.nanos += (rest[n] - '0') * scale;
        scale /= 10;
        ++n;
      }
      // A point or comma must have a digit after it.
      if (n == 0) return std::nullopt;
      rest.remove_prefix(n);
    }
  }
  // Leap seconds and hour 24 are refused, since 59 and 23 are the highest values taken.
  if (out.hour > 23 || out.minute > 59 || out.second > 59) return std::nullopt;
  // Ending here means a local time: offset_seconds stays empty and the zone decides later.
  if (rest.empty()) return out;
  if (rest.front() == 'Z' || rest.front() == 'z') {
    out.offset_seconds = 0;
    rest.remove_prefix(1);
  } else if (rest.front() == '+' || rest.front() == '-') {
    int oh = 0, om = 0;
    if (rest.size() < 6 || !digits(rest.substr(1), 2, oh) || rest[3] != ':' || !digits(rest.substr(4), 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    // -03:30 gives -(3 * 3600 + 30 * 60) = -12600.
    out.offset_seconds = (rest.front() == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    rest.remove_prefix(6);
  } else {
    return std::nullopt;
  }
  if (rest.empty()) return out;
  // The annotation is accepted but not used; the offset before it decides. It must be a single
  // pair of brackets with something inside.
  if (rest.front() == '[' && rest.back() == ']' && rest.size() > 2 && rest.find(']') == rest.size() - 1) return out;
  return std::nullopt;
}

// Gives nothing when the local time cannot be resolved in the zone or the instant is out of range;
// the caller turns both into the same error.
std::optional<int64_t> instant_of(const IsoDateTime& dt, const std::optional<std::string>& zone) {
  int64_t local = pure::days_from_civil(dt.date.year, dt.date.month, dt.date.day) * 86400 + dt.hour * 3600 +
                  dt.minute * 60 + dt.second;
  int64_t seconds = 0;
  if (dt.offset_seconds) {
    // A clock ahead of UTC shows a later time, so the offset is taken off: 07:00 at +03:00 is
    // 04:00 UTC.
    seconds = local - *dt.offset_seconds;
  } else {
    auto resolved = pure::resolve_local_seconds(local, core::zone_or_system(zone));
    if (!resolved) return std::nullopt;
    seconds = *resolved;
  }
  // The fraction is cut to whole milliseconds and always added forwards, which also holds before
  // 1970: -1 second and .25 give -750.
  int64_t ms = seconds * 1000 + dt.nanos / 1000000;
  if (!in_range(ms)) return std::nullopt;
  return ms;
}

// try_whole_day is false for parse_date_arg, which has dealt with plain days itself.
Result<DateValue> parse_date_text(std::string_view trimmed, const std::optional<std::string>& zone,
                                  bool try_whole_day) {
  if (try_whole_day) {
    if (auto day = whole_day(trimmed)) {
      int64_t ms = pure::days_from_civil(day->year, day->month, day->day) * 86400000;
      if (!in_range(ms)) return fail(not_a_date(trimmed));
      // A day has no zone: it is stored as midnight UTC, which format_ms_in_zone reads back in UTC
      // when all_day is set. 1970-01-02 is 86400000.
      return DateValue{ms, true, std::nullopt};
    }
  }
  if (auto dt = parse_iso_date_time(trimmed)) {
    if (auto ms = instant_of(*dt, zone)) return DateValue{*ms, false, zone};
  }
  return fail(not_a_date(trimmed));
}

// Gives an empty text for an instant out of range.
std::string day_text_in(int64_t ms, const pure::TimeZone& zone) {
  if (!in_range(ms)) return {};
  return pure::date_text(pure::to_civil_date(ms, zone));
}

}  // namespace

namespace {

// Fills from the right with leading zeros, so 7 at width 2 is "07", and moves p past what it
// wrote.
void put_digits(char*& p, unsigned v, int width) {
  for (int k = width - 1; k >= 0; --k) {
    p[k] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  p += width;
}

// The most bytes put_day and put_instant write.
constexpr size_t kMaxDateText = AnswerTimes::kMostText;

// "YYYY-MM-DD" as pure::date_text writes it, at `p`; gives the end.
char* put_day(char* p, pure::CivilDate date) {
  if (date.year < 0) {
    const std::string text = pure::date_text(date);
    // Negative years vary in length, so the copy is bounded. The 16 bytes held back leave room for
    // the 15 of "THH:MM:SS+HH:MM" after the day.
    const size_t n = std::min(text.size(), kMaxDateText - 16);
    std::memcpy(p, text.data(), n);
    return p + n;
  }
  put_digits(p, static_cast<unsigned>(date.year), 4);
  *p++ = '-';
  put_digits(p, date.month, 2);
  *p++ = '-';
  put_digits(p, date.day, 2);
  return p;
}

using answer_times::put_pair;

// "+HH:MM" of an offset, at `p`.
void put_offset(char* p, int32_t offset) {
  // The sign is written apart and the digits come from the absolute value: -12600 gives 3 hours
  // and 210 % 60 = 30 minutes, "-03:30". Six bytes are written, with no ending zero.
  const auto off = static_cast<unsigned>(std::abs(offset));
  p[0] = offset < 0 ? '-' : '+';
  put_pair(p + 1, off / 3600);
  p[3] = ':';
  put_pair(p + 4, off / 60 % 60);
}

using answer_times::put_time_of_day;

char* put_time_of_day(char* p, unsigned in_day, int32_t offset) {
  char text[6];
  put_offset(text, offset);
  return put_time_of_day(p, in_day, text);
}

// "YYYY-MM-DDTHH:MM:SS+HH:MM" of an instant in range, at its zone's offset there.
char* put_instant(char* p, int64_t ms, int32_t offset) {
  // floor_div rounds down where plain division rounds towards zero. In UTC, -1 ms becomes second
  // -1, day -1 and second 86399 of that day: 1969-12-31T23:59:59.
  const int64_t local = pure::floor_div(ms, 1000) + offset;
  const int64_t days = pure::floor_div(local, 86400);
  p = put_day(p, pure::civil_from_days(days));
  return put_time_of_day(p, static_cast<unsigned>(local - days * 86400), offset);
}

// The bare milliseconds of an instant out of range.
char* put_ms(char* p, int64_t ms) { return std::to_chars(p, p + kMaxDateText, ms).ptr; }

}  // namespace

std::string format_ms_in_zone(int64_t ms, const std::optional<std::string>& zone, bool all_day) {
  char buf[kMaxDateText];
  // The range is tested first, so a whole day out of range is also written as bare milliseconds.
  if (!in_range(ms)) return std::string(buf, put_ms(buf, ms));
  if (all_day) return std::string(buf, put_day(buf, pure::utc_civil_date(ms)));
  return std::string(buf, put_instant(buf, ms, pure::utc_offset_at(answer_zone(zone), pure::floor_div(ms, 1000))));
}

// The view points into text_, so the next call on the same object overwrites it.
std::string_view AnswerTimes::text(int64_t ms, const std::optional<std::string>& zone, bool all_day) {
  static_assert(sizeof text_ >= kMaxDateText);
  return std::string_view(text_, put(text_, ms, zone, all_day));
}

char* AnswerTimes::put_any(char* p, int64_t ms, const std::optional<std::string>& zone, bool all_day) {
  if (!in_range(ms)) return put_ms(p, ms);
  if (all_day) return put_day(p, pure::utc_civil_date(ms));
  if (!found_ || name_ != zone) {
    zone_ = answer_zone(zone);
    name_ = zone;
    found_ = true;
    // An empty stretch contains no second, so the test below must look up the offset in the new
    // zone.
    stretch_begin_ = stretch_end_ = 0;
  }
  const int64_t seconds = seconds_of(ms);
  // The end is not part of the stretch. Inside it the offset and its text are reused without
  // asking the zone.
  if (seconds < stretch_begin_ || seconds >= stretch_end_) {
    const pure::OffsetStretch stretch = pure::offset_stretch(zone_, seconds);
    stretch_begin_ = stretch.begin;
    stretch_end_ = stretch.end;
    offset_ = stretch.offset;
    put_offset(offset_text_, offset_);
  }
  const int64_t local = seconds + offset_;
  // Days are looked up by local time and hold only a date and its local midnight, so they remain
  // correct when the zone or the offset changes.
  if (const Day* day = day_of(local)) return put_in_day(p, *day, local);
  const int64_t days = pure::floor_div(local, 86400);
  const pure::CivilDate date = pure::civil_from_days(days);
  const auto in_day = static_cast<unsigned>(local - days * 86400);
  // Only four-digit years are kept: others are written as put_day writes them each time.
  if (date.year < 0 || date.year > 9999) return put_time_of_day(put_day(p, date), in_day, offset_text_);
  Day& made = days_[next_day_];
  // Switches between the two slots, so the older of the two kept days is replaced next. Two are
  // enough for times that alternate between neighbouring days.
  next_day_ ^= 1;
  put_day(made.text, date);
  made.first = days * 86400;
  return put_in_day(p, made, local);
}

// Numbers are milliseconds and are taken as they are, without the range test that text goes
// through. A value that is neither number nor text is refused.
Result<DateValue> parse_date_value(const json::Value& value, const std::optional<std::string>& zone) {
  using K = json::Value::Kind;
  switch (value.kind()) {
    case K::UInt:
      // Above this the cast would turn the number negative.
      if (value.as_uint() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return fail(not_a_date(json::to_text(value)));
      }
      return DateValue{static_cast<int64_t>(value.as_uint()), false, zone};
    case K::Int:
      return DateValue{value.as_int(), false, zone};
    case K::Float: {
      double d = value.as_float();
      // 2^63 itself is out of range; every double below it with no fraction fits.
      if (!std::isfinite(d) || std::floor(d) != d || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
        return fail(not_a_date(json::to_text(value)));
      }
      return DateValue{static_cast<int64_t>(d), false, zone};
    }
    case K::String:
      return parse_date_text(schema::trim_unicode_space(value.as_string()), zone, true);
    default:
      return fail(not_a_date(json::to_text(value)));
  }
}

// An end is turned into the first millisecond after what was named, so that the range can stop
// before it. The end "2026-10-11" becomes the start of 12 October in the zone, and an end with a
// time becomes that time plus 1 ms.
Result<int64_t> parse_date_arg(std::string_view text, bool is_end, const std::optional<std::string>& zone) {
  std::string_view trimmed = schema::trim_unicode_space(text);
  if (auto day = whole_day(trimmed)) {
    int64_t days = pure::days_from_civil(day->year, day->month, day->day) + (is_end ? 1 : 0);
    pure::CivilDate target = pure::civil_from_days(days);
    // The end 9999-12-31 would need the first day of year 10000, which is refused.
    if (target.year > 9999) return fail(not_a_date(trimmed));
    pure::TimeZone z = core::zone_or_system(zone);
    int64_t ms = pure::start_of_day_ms(target, z);
    // The calendar code clamps an instant beyond the supported range to its end: a day whose
    // start was clamped does not begin on that day, so it has no first instant to give.
    if (!in_range(ms) || day_text_in(ms, z) != pure::date_text(target)) return fail(not_a_date(trimmed));
    return ms;
  }
  auto v = parse_date_text(trimmed, zone, false);
  if (!v) return fail(std::move(v.error()));
  return v->ms + (is_end ? 1 : 0);
}

std::string describe_range(const std::optional<pure::DateRange>& range, const std::optional<std::string>& zone) {
  if (!range || (!range->start && !range->end)) return "all time";
  pure::TimeZone z = core::zone_or_system(zone);
  std::string from = range->start ? day_text_in(*range->start, z) : std::string();
  // The end is the first millisecond outside the range, so 1 is taken off to name the last day
  // inside it. An end at the start of 12 October reads "until 2026-10-11".
  std::string last = range->end ? day_text_in(*range->end - 1, z) : std::string();
  if (range->start && range->end) return fmt::format("{} to {}", from, last);
  if (range->start) return fmt::format("from {}", from);
  return fmt::format("until {}", last);
}

// A null leaves the object untouched, so a key already there keeps its value.
void put_unless_null(json::Value& object, std::string key, json::Value value) {
  if (value.is_null()) return;
  object.set(std::move(key), std::move(value));
}

// Gives the paths, in the order of the candidates, for which the reference has no leaf with both
// the same path and the same value. A path whose value differs is therefore listed too. Every
// candidate is compared with the reference one by one, which suits short lists.
std::vector<std::string> pairs_not_in(const std::vector<JsonLeaf>& candidates, const std::vector<JsonLeaf>& reference) {
  // Value equality keeps number kinds apart; NaN, unequal to itself, matches nothing.
  std::vector<std::string> out;
  for (const auto& [path, value] : candidates) {
    bool matched = false;
    for (const auto& [rpath, rvalue] : reference) {
      if (rpath == path && rvalue == value) {
        matched = true;
        break;
      }
    }
    if (!matched) out.push_back(path);
  }
  return out;
}

// The cursor is the position of the next item as text: offset 20 with 10 items given makes "30".
std::string next_cursor_text(uint64_t offset, uint64_t count) { return std::to_string(offset + count); }

std::string_view meaning_search_missing_text() { return "Meaning search is not set up yet."; }

}  // namespace tw::tools
