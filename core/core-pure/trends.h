// Trends: an aggregation per day, week, month or year over a date range, with the slope of the
// values and the direction of their movement ("up", "down", "flat").
//
// Buckets begin at local midnight in the context's zone (weeks on Monday, months on the 1st,
// years on January 1); each bucket's value is aggregate_items over the entries inside it. A trend
// has at most kMaxTrendPoints points and stops as soon as the next bucket start does not move
// forward, so no input loops without end. Nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/aggregations.h"
#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/formula/time_context.h"
#include "core/core-pure/read_records.h"

namespace tw::pure {

enum class TrendUnit : uint8_t { Day, Week, Month, Year };  // "day", "week", "month", "year"

std::string_view trend_unit_name(TrendUnit unit);
std::optional<TrendUnit> trend_unit_from_name(std::string_view name);

inline constexpr size_t kMaxTrendPoints = 5000;

struct TrendPoint {
  int64_t start = 0;  // UTC ms of the bucket's first instant
  std::string label;  // "2025-03-07", "2025-W10", "Mar 2025", "2025"
  std::optional<double> value;
  uint32_t count = 0;  // entries in the bucket
  bool operator==(const TrendPoint&) const = default;
};

struct TrendResult {
  std::vector<TrendPoint> points;
  std::optional<double> slope;  // change of the value per bucket
  std::string direction;        // "up", "down" or "flat"
};

// The first day of the bucket holding a date (a week's Monday; the date itself when that Monday
// lies before the supported years).
CivilDate bucket_start_date(CivilDate date, TrendUnit unit);
// The local midnight that starts the bucket after the one holding `t`; no later than the current
// bucket's start when the next one would leave the supported years.
int64_t next_bucket_start(int64_t t, TrendUnit unit, const TimeZone& zone);
std::string bucket_label(int64_t t, TrendUnit unit, const TimeZone& zone);
// Least-squares slope of the values over the point indices; points without a value are skipped.
std::optional<double> trend_slope(std::span<const TrendPoint> points);

// Without a start the trend begins at the earliest entry before the end; without an end it runs
// to now. No entries and no start give no points, no slope and "flat".
TrendResult compute_trend(std::span<const ReadEntry* const> entries, std::optional<std::string_view> key,
                          AggKind kind, TrendUnit unit, const DateRange& range, const RowSource& rows,
                          const TimeContext& context);

// compute_trend for a calculation that accumulates (agg_kind_accumulates), over items already in
// instant order (equal instants in entry order) given as their instants and their numbers (NaN for
// none): the same result compute_trend gives over the entries they describe.
TrendResult compute_trend_in_order(std::span<const int64_t> instants, std::span<const double> numbers, AggKind kind,
                                   TrendUnit unit, const DateRange& range, const TimeContext& context);

}  // namespace tw::pure
