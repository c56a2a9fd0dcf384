// Aggregations over entries: one number over a date range ("Aggregate"), optionally split into
// groups by a field, and the same number over two periods with the change between them
// ("Compare"). Trends are in trends.h.
//
// Pure computation over entries the read side has already selected: an entry's place in time is
// entry_instant of its date (all-day dates at local midnight of their day in the context's zone),
// its value the field's cell (a finite number, or 1/0 for a checkbox). Nothing here fails:
// missing values give nothing or 0 as each kind says; a range or a group without entries has
// count 0. Date ranges include their start and exclude their end.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core-pure/formula/time_context.h"
#include "core/core-pure/read_records.h"

namespace tw::pure {

// The calculation, in request order (names in comments).
enum class AggKind : uint8_t {
  Count,        // "count": entries
  CountValues,  // "countValues": entries with a number
  Sum,          // "sum"
  Average,      // "average"
  Median,       // "median"
  Min,          // "min"
  Max,          // "max"
  First,        // "first": the number of the earliest entry that has one
  Last,         // "last"
  Streak,       // "streak": days in a row up to the range's end
  Days,         // "days": distinct days
};

std::string_view agg_kind_name(AggKind kind);
// Exact names only.
std::optional<AggKind> agg_kind_from_name(std::string_view name);

// UTC ms; t is inside when (no start or t >= start) and (no end or t < end).
struct DateRange {
  std::optional<int64_t> start;
  std::optional<int64_t> end;
  bool contains(int64_t t) const { return (!start || t >= *start) && (!end || t < *end); }
  bool operator==(const DateRange&) const = default;
};

// One entry as the calculations see it.
struct AggItem {
  int64_t instant = 0;
  std::optional<double> value;
  bool operator==(const AggItem&) const = default;
};

struct AggValue {
  std::optional<double> value;
  std::optional<DateRange> range;  // as requested
  uint64_t count = 0;              // entries inside the range
  bool operator==(const AggValue&) const = default;
};

struct AggGroup {
  std::string key;
  std::string label;
  std::optional<double> value;
  uint64_t count = 0;  // entries in the group
  bool operator==(const AggGroup&) const = default;
};

struct AggGroupsResult {
  AggValue result;
  std::vector<AggGroup> groups;  // empty without a group key
};

struct CompareResult {
  AggValue a;
  AggValue b;
  std::optional<double> change;          // b - a
  std::optional<double> change_percent;  // change / |a| * 100; nothing when a is 0
};

// Where an entry sits in time: entry_instant of its date in `zone`.
int64_t entry_date_instant(const ReadEntry& entry, const TimeZone& zone);

// entry_date_instant of each entry, in order; read from the read side's columns when it keeps
// the entries there.
std::vector<int64_t> entry_date_instants(std::span<const ReadEntry* const> entries, const RowSource& rows,
                                         const TimeZone& zone);

// The one calculation behind every operation. Items are taken in instant order (equal instants
// keep their order). `end` (exclusive) is where a streak counts back from; `zone` gives the days.
std::optional<double> aggregate_items(AggKind kind, std::span<const AggItem> items, int64_t end,
                                      const TimeZone& zone);

// Whether a calculation needs only an AggAccumulator rather than the list of its items (all
// but median, streak and days).
bool agg_kind_accumulates(AggKind kind);

// What "no number" is for AggAccumulator::add.
inline constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();

// The running state of a calculation that agg_kind_accumulates: fed each item's number in
// instant order (kNoNumber, or any number that is not finite, for an item without one), it gives
// exactly what aggregate_items gives over those items, for any `end` and zone.
class AggAccumulator {
 public:
  void add(double x) {
    bool given = false;
    add_run([&](double& y) {
      if (given) return false;
      y = x;
      given = true;
      return true;
    });
  }
  // add(x) for each x that next(x) sets, until it returns false; a run of numbers is added in
  // registers rather than through memory.
  template <class Next>
  void add_run(Next&& next) {
    uint64_t count = count_, values = values_;
    double sum = sum_, min = min_, max = max_, first = first_, last = last_;
    double x = 0;
    while (next(x)) {
      ++count;
      if (!std::isfinite(x)) continue;
      // The first of equal numbers is the least and the greatest, as min_element and
      // max_element pick it (which tells -0 from 0).
      if (values == 0) {
        min = max = first = x;
      } else {
        if (x < min) min = x;
        if (max < x) max = x;
      }
      last = x;
      sum += x;
      ++values;
    }
    count_ = count, values_ = values;
    sum_ = sum, min_ = min, max_ = max, first_ = first, last_ = last;
  }
  std::optional<double> result(AggKind kind) const;
  uint64_t count() const { return count_; }

 private:
  uint64_t count_ = 0;   // items
  uint64_t values_ = 0;  // items with a finite number
  double sum_ = -0.0;    // from -0, step by step, so that a sum of negative zeros keeps its sign
  double min_ = 0, max_ = 0, first_ = 0, last_ = 0;
};

// What an AggAccumulator fed `numbers` in order gives for `kind` (which must accumulate), with
// the count of numbers in `count`. Count, countValues, sum and average keep only the count and
// the sum on the way, which a long run of numbers feels.
std::optional<double> accumulate_numbers(AggKind kind, std::span<const double> numbers);

// One item per entry, in entry order; without a key no item has a value.
std::vector<AggItem> collect_agg_items(std::span<const ReadEntry* const> entries,
                                       std::optional<std::string_view> key, const RowSource& rows,
                                       const TimeContext& context);
// The same with each entry's instant given (one per entry, in the same order), for callers that
// placed the entries in time already.
std::vector<AggItem> collect_agg_items(std::span<const ReadEntry* const> entries, std::span<const int64_t> instants,
                                       std::optional<std::string_view> key, const RowSource& rows,
                                       const TimeContext& context);

// The entries inside the range (all without one). A streak counts back from the range's end, or
// from now when it has none.
AggValue aggregate_range(std::span<const ReadEntry* const> entries, std::optional<std::string_view> key,
                         AggKind kind, const std::optional<DateRange>& range, const RowSource& rows,
                         const TimeContext& context);

// The whole range's value and, with a group key, one AggGroup per group the inside entries join,
// ordered by label (lower-cased), then key, with "@none" last.
AggGroupsResult aggregate_groups(std::span<const ReadEntry* const> entries, std::optional<std::string_view> key,
                                 AggKind kind, const std::optional<DateRange>& range,
                                 std::optional<std::string_view> group_key, const RowSource& rows,
                                 const TimeContext& context);

CompareResult compare_periods(std::span<const ReadEntry* const> entries, std::optional<std::string_view> key,
                              AggKind kind, const std::optional<DateRange>& range_a,
                              const std::optional<DateRange>& range_b, const RowSource& rows,
                              const TimeContext& context);

// (key, label) of the groups one entry joins by its cell of `group_key`; an entry without a value
// joins ("@none", "No value").
std::vector<std::pair<std::string, std::string>> agg_group_keys(const ReadEntry& entry, std::string_view group_key,
                                                                const RowSource& rows, const TimeContext& context);

}  // namespace tw::pure
