// Times in tool answers and dates from agents. Answers show an instant as
// "%Y-%m-%dT%H:%M:%S%:z" in a zone, an all-day date as its UTC calendar day, and a time outside
// the years -9999 to 9999 as its bare milliseconds. Agents send "YYYY-MM-DD" for a whole day or
// an ISO date-time, with an offset for an instant or without one for a local time in the zone.
//
// Zones: a known IANA name, else the device's zone, else UTC; an unknown name is never an error.
// Everything here is pure apart from the zone database and the device's zone.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core-pure/aggregations.h"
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
  // The same text at `p`, which has room for kMostText bytes; gives its end.
  static constexpr size_t kMostText = 40;
  char* put(char* p, int64_t ms, const std::optional<std::string>& zone, bool all_day);

 private:
  char text_[48];
  // The last two local days written and their "YYYY-MM-DD": the instants of a page mostly share
  // a few (an entry's date, and its times of making and change).
  struct Day {
    // The local second the day starts at; none made yet starts far below any instant shown.
    int64_t first = std::numeric_limits<int64_t>::min() / 2;
    char text[10];
  };
  Day days_[2];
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
