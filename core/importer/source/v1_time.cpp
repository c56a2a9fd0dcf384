/*
 * Turns a time text into UTC milliseconds since 1970, or nullopt. parse_v1_time_ms trims and
 * screens the text, then tries read_instant, read_civil_date_time and read_civil_date in turn
 * until one accepts it. Those three start a fresh TimeCursor and pass it through read_date,
 * read_clock and read_offset as needed, each picking up where the one before stopped. They accept
 * a text only when all of it is used, so leftover characters make them fail.
 */
#include "core/importer/source/v1_time.h"

#include <string>

#include "core/core-pure/formula/civil_time.h"
#include "core/schema/unicode_text.h"

namespace tw::importer {
namespace {

// A cursor over the ASCII text being read; every reader advances it only on success.
struct TimeCursor {
  std::string_view s;
  size_t at = 0;

  bool done() const { return at == s.size(); }
  bool digit_at(size_t i) const { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
  // `n` digits as a number; false (and nothing consumed) when there are fewer.
  bool digits(size_t n, int& out) {
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!digit_at(at + i)) return false;
      v = v * 10 + (s[at + i] - '0');
    }
    at += n;
    out = v;
    return true;
  }
  bool take(char c) {
    if (at < s.size() && s[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
};

// Parts missing from the text stay zero, so an hour alone such as 10 means 10:00:00.
struct ClockTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int64_t nanos = 0;
};

// "2024-05-01" or "20240501", a real day of the proleptic Gregorian calendar.
bool read_date(TimeCursor& c, int64_t& days) {
  int year = 0, month = 0, day = 0;
  if (!c.digits(4, year)) return false;
  if (c.take('-')) {
    if (!c.digits(2, month) || !c.take('-') || !c.digits(2, day)) return false;
  } else if (!c.digits(2, month) || !c.digits(2, day)) {
    return false;
  }
  if (!pure::is_valid_date(year, month, day)) return false;
  days = pure::days_from_civil(year, month, day);
  return true;
}

// Hour, then optional minute and second (with or without colons), then an optional fraction of
// up to nine digits after the seconds. A leap second reads as 59.
bool read_clock(TimeCursor& c, ClockTime& t) {
  if (!c.digits(2, t.hour) || t.hour > 23) return false;
  // Set once after the hour, so the minute and the second must both have a colon or both have
  // none.
  const bool extended = c.at < c.s.size() && c.s[c.at] == ':';
  auto next_part = [&](int& out, int max) {
    const size_t mark = c.at;
    if (extended && !c.take(':')) return false;
    if (!c.digits(2, out) || out > max) {
      // Going back to mark also gives back the colon, which is how the checks below notice it:
      // "12:30:" stops at its last colon and is refused, while "12:30Z" stops at Z and passes with
      // second 0.
      c.at = mark;
      out = 0;
      return false;
    }
    return true;
  };
  if (!next_part(t.minute, 59)) return !extended || c.at == c.s.size() || c.s[c.at] != ':';
  if (!next_part(t.second, 60)) return !extended || c.at == c.s.size() || c.s[c.at] != ':';
  if (t.second == 60) t.second = 59;
  if (c.at < c.s.size() && (c.s[c.at] == '.' || c.s[c.at] == ',')) {
    ++c.at;
    size_t n = 0;
    int64_t frac = 0;
    while (c.digit_at(c.at)) {
      if (++n > 9) return false;
      frac = frac * 10 + (c.s[c.at] - '0');
      ++c.at;
    }
    if (n == 0) return false;
    // Pads to nine digits: .5 has n = 1, so 5 is multiplied by ten eight times to give 500000000.
    for (size_t i = n; i < 9; ++i) frac *= 10;
    t.nanos = frac;
  }
  return true;
}

// "Z", "z", or a sign with two-digit hours (00-25) and optional minutes and seconds.
bool read_offset(TimeCursor& c, int64_t& seconds) {
  if (c.take('Z') || c.take('z')) {
    seconds = 0;
    return true;
  }
  int sign = 0;
  if (c.take('+')) sign = 1;
  else if (c.take('-')) sign = -1;
  else return false;
  int hours = 0, minutes = 0, secs = 0;
  if (!c.digits(2, hours) || hours > 25) return false;
  const bool extended = c.take(':');
  if (c.digit_at(c.at)) {
    if (!c.digits(2, minutes) || minutes > 59) return false;
    // Without a colon a further digit announces seconds; with one, another colon must. +0200 and
    // +02:00 both give 7200.
    const bool more = extended ? c.take(':') : c.digit_at(c.at);
    if (more && (!c.digits(2, secs) || secs > 59)) return false;
  } else if (extended) {
    return false;
  }
  seconds = sign * (hours * 3600 + minutes * 60 + secs);
  return true;
}

bool take_separator(TimeCursor& c) { return c.take('T') || c.take('t') || c.take(' '); }

// Seconds and nanoseconds since 1970 as milliseconds, cut toward zero.
int64_t to_ms(int64_t seconds, int64_t nanos) {
  // The last second of year 9999 is about 2.5e20 nanoseconds, past the int64_t limit of about
  // 9.2e18, hence 128 bits. Both parts are joined before the division: -1 s and 999500000 ns make
  // -500000 ns, which is cut to 0 ms.
  const __int128 total = static_cast<__int128>(seconds) * 1'000'000'000 + nanos;
  return static_cast<int64_t>(total / 1'000'000);
}

int64_t clock_seconds(int64_t days, const ClockTime& t) {
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

std::optional<int64_t> read_instant(std::string_view text) {
  TimeCursor c{text};
  int64_t days = 0, offset = 0;
  ClockTime t;
  if (!read_date(c, days) || !take_separator(c) || !read_clock(c, t) || !read_offset(c, offset) || !c.done())
    return std::nullopt;
  // Local time minus the offset is UTC: 1970-01-01T01:00+02:00 is 3600 - 7200 = -3600 s, or
  // -3600000 ms.
  return to_ms(clock_seconds(days, t) - offset, t.nanos);
}

std::optional<int64_t> read_civil_date_time(std::string_view text) {
  TimeCursor c{text};
  int64_t days = 0;
  ClockTime t;
  if (!read_date(c, days)) return std::nullopt;
  if (!c.done() && (!take_separator(c) || !read_clock(c, t))) return std::nullopt;
  if (!c.done()) return std::nullopt;
  return to_ms(clock_seconds(days, t), t.nanos);
}

std::optional<int64_t> read_civil_date(std::string_view text) {
  TimeCursor c{text};
  int64_t days = 0;
  if (!read_date(c, days) || !c.done()) return std::nullopt;
  return days * 86'400'000;
}

}  // namespace

std::optional<int64_t> parse_v1_time_ms(std::string_view text) {
  const std::string_view trimmed = schema::trim_unicode_space(text);
  // The date 20240501 alone has 8 characters and is refused here, though read_date takes it in
  // front of a time, as in 20240501T10.
  if (trimmed.size() < 10 || trimmed.size() > 40) return std::nullopt;
  for (char ch : trimmed) {
    if (static_cast<unsigned char>(ch) >= 0x80) return std::nullopt;
  }
  if (trimmed[0] < '0' || trimmed[0] > '9') return std::nullopt;

  if (auto ms = read_instant(trimmed)) return ms;
  std::string with_t(trimmed);
  if (const size_t blank = with_t.find(' '); blank != std::string::npos) with_t[blank] = 'T';
  if (auto ms = read_instant(with_t)) return ms;
  const size_t n = with_t.size();
  // A bare date such as 2024-05-01 also ends like a short offset, but with :00 added read_instant
  // still finds no separator, and the text goes on to the next reader.
  if (n >= 4 && (with_t[n - 3] == '+' || with_t[n - 3] == '-') && TimeCursor{with_t}.digit_at(n - 2) &&
      TimeCursor{with_t}.digit_at(n - 1)) {
    if (auto ms = read_instant(with_t + ":00")) return ms;
  }
  if (auto ms = read_civil_date_time(with_t)) return ms;
  return read_civil_date(trimmed);
}

}  // namespace tw::importer
