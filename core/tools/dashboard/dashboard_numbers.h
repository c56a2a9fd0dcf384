// The numbers of the dashboards, asked of the engine: a window of days becomes a time range in
// the zone, each measured collection is asked one trend query through the host, and the answers
// are combined into one number per bucket and into an average per period. Nothing here reads
// rows; the engine computes every value, so a dashboard, the aggregate tool and the trend tool
// agree to the last digit.
//
// An unknown zone name is no error: the system's zone stands in, as it does for every tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/core-pure/aggregations.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/query/query.h"
#include "core/tools/dashboard/period_windows.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lists/number_series.h"

namespace tw::tools {

// One collection to measure, and the property to combine there (none for a count).
struct MeasureItem {
  std::string collection;
  std::optional<std::string> property;
};

// A combined number and the entries it rests on.
struct TotalValue {
  std::optional<double> value;
  uint32_t entries = 0;
  bool operator==(const TotalValue&) const = default;
};

// The mean of per-period totals. `periods` lists every period of the window in order (a
// DayBucket's day is the period's first day, its count the period's entries).
struct PeriodAverage {
  std::optional<double> value;
  std::vector<DayBucket> periods;
  uint32_t counted = 0;
  uint32_t entries = 0;
};

// Today in the named zone (the system's zone when the name is unknown or absent).
Day today_in_zone(const std::optional<std::string>& zone);
// The day holding the instant in the zone; 0000-01-01 for an instant outside the calendar.
Day day_of_ms(int64_t ms, const std::optional<std::string>& zone);
// [local midnight of the first day, local midnight after the last day).
Result<pure::DateRange> window_ms_range(const DayWindow& window, const std::optional<std::string>& zone);

// One per-collection answer: its value and its entry count.
struct PartValue {
  std::optional<double> value;
  uint32_t count = 0;
};
// Sums for the additive functions, the count-weighted mean for average and median, the extreme
// for min and max; with no valued part, 0 for count, countValues, sum and days, else nothing.
// Callers that measure several collections first pass check_combinable: a median, first or last
// of several answers is no such value of the whole, and a streak or a day count is made from
// the days themselves (see aggregate_total).
TotalValue combine_values(pure::AggKind fn, const std::vector<PartValue>& parts);

// Nothing for one collection or a function whose answers combine; for median, first and last
// over several collections the invalid error that says so.
Result<void> check_combinable(pure::AggKind fn, size_t collections);

// One total over the window: one aggregate query per item, combined. Over several collections a
// streak or a day count comes from one daily count trend per collection instead, since a day
// with entries in two collections is still one day: "days" counts the days on which any
// collection has an entry, "streak" the run of such days ending on the window's last day.
Result<TotalValue> aggregate_total(ToolContext& ctx, const std::vector<MeasureItem>& items, pure::AggKind fn,
                                   const std::optional<core::Filter>& filter, const DayWindow& window,
                                   const std::optional<std::string>& zone);

// One total per bucket of the granularity over the window, in order; a trend point whose day has
// no bucket is dropped. Streak and days over several collections are made from the daily counts
// as in aggregate_total, per bucket (the part of the bucket inside the window).
Result<std::vector<DayBucket>> bucket_totals(ToolContext& ctx, const std::vector<MeasureItem>& items, pure::AggKind fn,
                                             const std::optional<core::Filter>& filter, BucketSize granularity,
                                             const DayWindow& window, const std::optional<std::string>& zone);

// The mean of the totals per `per` period over the window (the sum of the property, or the
// count when no item has one). Skip mode (`zero` false) counts the periods with entries; zero
// mode every period started (its start raised to the window's first day) by `last_day`, an
// empty one as 0.
Result<PeriodAverage> average_per_period(ToolContext& ctx, const std::vector<MeasureItem>& items,
                                         const std::optional<core::Filter>& filter, BucketSize per, bool zero,
                                         const DayWindow& window, Day last_day, const std::optional<std::string>& zone);

// Per bucket of the granularity over the window: the mean of its periods by the same counting
// rule, and its periods' entries.
Result<std::vector<BucketMean>> bucket_period_averages(BucketSize granularity, const DayWindow& window,
                                                       const std::vector<DayBucket>& periods, bool zero,
                                                       Day last_day);

}  // namespace tw::tools
