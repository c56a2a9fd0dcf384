// Times in tool answers and dates from agents. Answers show an instant as
// "%Y-%m-%dT%H:%M:%S%:z" in a zone, an all-day date as its UTC calendar day, and a time outside
// the years -9999 to 9999 as its bare milliseconds. Agents send "YYYY-MM-DD" for a whole day or
// an ISO date-time, with an offset for an instant or without one for a local time in the zone.
//
// Zones: a known IANA name, else the device's zone, else UTC; an unknown name is never an error.
// Everything here is pure apart from the zone database and the device's zone.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core-pure/aggregations.h"
#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/formula/time_context.h"
#include "core/json/value.h"
#include "core/schema/error.h"

namespace tw::tools {

// A date read from an agent. `zone` is the zone name passed in, unchanged; never set for an
// all-day date, which is held at 00:00 UTC of its day.
struct DateValue {
  int64_t ms = 0;
  bool all_day = false;
  std::optional<std::string> zone;
  bool operator==(const DateValue&) const = default;
};

std::string format_ms_in_zone(int64_t ms, const std::optional<std::string>& zone, bool all_day);

namespace answer_times {
// The two digits of each number below 100, side by side.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline void put_pair(char* p, unsigned v) { std::memcpy(p, kDigitPairs + 2 * v, 2); }

// "THH:MM:SS" of the seconds into a local day, then an offset's text "+HH:MM".
inline char* put_time_of_day(char* p, unsigned in_day, const char (&offset)[6]) {
  const unsigned hours = in_day / 3600;
  const unsigned in_hour = in_day - hours * 3600;
  const unsigned minutes = in_hour / 60;
  p[0] = 'T';
  put_pair(p + 1, hours);
  p[3] = ':';
  put_pair(p + 4, minutes);
  p[6] = ':';
  put_pair(p + 7, in_hour - minutes * 60);
  std::memcpy(p + 9, offset, 6);
  return p + 15;
}
}  // namespace answer_times

// Formats the instants of one answer exactly as format_ms_in_zone does, finding a zone once for
// as long as the name asked for stays the same (the entries of a page mostly share one) and the
// offset once per stretch of time over which it holds. The zone found stays for the formatter's
// life: keep one per answer.
class AnswerTimes {
 public:
  std::string format(int64_t ms, const std::optional<std::string>& zone, bool all_day) {
    return std::string(text(ms, zone, all_day));
  }
  // The same text, valid until the next call on this formatter.
  std::string_view text(int64_t ms, const std::optional<std::string>& zone, bool all_day);
  // The most bytes one text takes.
  static constexpr size_t kMostText = 40;

 private:
  // The text at `p`, which has room for kMostText bytes (text_ here); gives its end.
  char* put(char* p, int64_t ms, const std::optional<std::string>& zone, bool all_day) {
    // The usual instant here, with no call: in the zone met last, inside its offset's stretch and
    // on one of the two days kept.
    if (!all_day && found_ && ms >= pure::kMinInstantMs && ms <= pure::kMaxInstantMs) {
      const int64_t seconds = seconds_of(ms);
      if (seconds >= stretch_begin_ && seconds < stretch_end_ && name_ == zone) {
        const int64_t local = seconds + offset_;
        if (const Day* day = day_of(local)) return put_in_day(p, *day, local);
      }
    }
    return put_any(p, ms, zone, all_day);
  }

  char text_[48];
  // The last two local days written and their "YYYY-MM-DD": the instants of a page mostly share
  // a few (an entry's date, and its times of making and change).
  struct Day {
    // The local second the day starts at; none made yet starts far below any instant shown.
    int64_t first = std::numeric_limits<int64_t>::min() / 2;
    char text[10];
  };
  Day days_[2];
  // The floor of ms / 1000, for an instant in range: one division gives both parts.
  static int64_t seconds_of(int64_t ms) { return ms / 1000 - (ms % 1000 < 0 ? 1 : 0); }
  // The kept day `local` (seconds) falls in, if either is. Unsigned, so that the distance to a
  // day never made (its start far below any instant in range) is simply large.
  const Day* day_of(int64_t local) const {
    for (const Day& d : days_) {
      if (static_cast<uint64_t>(local) - static_cast<uint64_t>(d.first) < 86400) return &d;
    }
    return nullptr;
  }
  char* put_in_day(char* p, const Day& day, int64_t local) const {
    std::memcpy(p, day.text, sizeof day.text);
    return answer_times::put_time_of_day(p + sizeof day.text, static_cast<unsigned>(local - day.first), offset_text_);
  }
  // Any instant, finding the zone, stretch and day as needed.
  char* put_any(char* p, int64_t ms, const std::optional<std::string>& zone, bool all_day);
  uint8_t next_day_ = 0;
  bool found_ = false;
  std::optional<std::string> name_;
  pure::TimeZone zone_;
  int64_t stretch_begin_ = 0;  // seconds [begin, end) over which offset_ holds
  int64_t stretch_end_ = 0;
  int32_t offset_ = 0;
  char offset_text_[6] = {'+', '0', '0', ':', '0', '0'};  // offset_ as "+HH:MM"
};

// A whole number of milliseconds, "YYYY-MM-DD" (a whole day), an ISO date-time with an offset
// (the instant; an annotation "[Zone]" after it is allowed), or a local ISO date-time (placed in
// the zone: a skipped time moves forward by the gap, a repeated one takes the earlier instant).
Result<DateValue> parse_date_value(const json::Value& value, const std::optional<std::string>& zone);

// A bound of a period: a whole day starts at its first instant in the zone, and as an end
// (`is_end`) names the first instant of the next day; any other date is read as
// parse_date_value reads it, plus 1 ms as an end so that the named instant is inside.
Result<int64_t> parse_date_arg(std::string_view text, bool is_end, const std::optional<std::string>& zone);

// "all time", "{from} to {last day}", "from {day}" or "until {last day}", the end being
// exclusive.
std::string describe_range(const std::optional<pure::DateRange>& range, const std::optional<std::string>& zone);

// Sets `key` unless `value` is null (then nothing is put and nothing removed).
void put_unless_null(json::Value& object, std::string key, json::Value value);

using JsonLeaf = std::pair<std::string, json::Value>;
// The paths of the candidate leaves that no reference leaf of the same path and an equal value
// matches, in candidate order. 1 and 1.0 differ; NaN equals nothing.
std::vector<std::string> pairs_not_in(const std::vector<JsonLeaf>& candidates, const std::vector<JsonLeaf>& reference);

// The decimal text of offset + count: the next page's cursor.
std::string next_cursor_text(uint64_t offset, uint64_t count);

std::string_view meaning_search_missing_text();

}  // namespace tw::tools
