// What the number tools (aggregate, trend, compare) share: reading the collection, the combining
// function and the property; the options of an average per period and its days; the period
// objects of compare; the unit of a property; the per-period totals behind an average; and the
// one-line computation every number answer carries so that an agent can show how it was made.
//
// Every error is an EngineError of code invalid unless it comes from the engine; each reader
// stops at the first fault and the tool returns it unchanged, before any number is asked for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/aggregations.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/settings/view_filter.h"
#include "core/tools/dashboard/dashboard_numbers.h"
#include "core/tools/lib/tool_context.h"

namespace tw::tools {

struct AggregateArgs {
  std::string collection_id;    // a collection's or a global collection's id
  std::string collection_name;
  std::vector<std::string> member_ids;  // the collections it stands for
  pure::AggKind fn = pure::AggKind::Count;
  // fn "average_per_period": the tool averages per-period totals (fn is then sum or count).
  bool per_period = false;
  std::optional<std::string> property_id;
  std::optional<std::string> property_name;
  std::optional<std::string> tz;
};

struct PeriodOptions {
  BucketSize per = BucketSize::Day;
  bool zero = false;  // "zero": every started period counts, an empty one as 0; else "skip"
};

inline constexpr std::string_view kAveragePerPeriod = "average_per_period";

Result<AggregateArgs> read_aggregate_args(ToolContext& ctx, const ToolArgs& args);
// None unless fn is average_per_period; then per (default day) and empty (default skip). per or
// empty with another fn is refused.
Result<std::optional<PeriodOptions>> read_period_options(const ToolArgs& args);
// Both ends must be days (a longer text is cut to its first ten characters), within the
// dashboards' years, the first not after the last.
Result<DayWindow> check_period_days(const std::optional<std::string>& from, const std::optional<std::string>& to,
                                    std::string_view label);
// compare's period object under "a" or "b" as a range in the zone; either end may be open.
Result<pure::DateRange> read_period_arg(const ToolArgs& args, std::string_view key, const std::optional<std::string>& tz);
// The same object as two days, for an average per period.
Result<DayWindow> read_period_days_arg(const ToolArgs& args, std::string_view key);
// The unit the engine gives the property (none without a property).
Result<std::optional<std::string>> property_unit(ToolContext& ctx, const AggregateArgs& a);
// The totals per period between the days, today being the last day that can have started.
Result<PeriodAverage> per_period_totals(ToolContext& ctx, const AggregateArgs& a, const PeriodOptions& options,
                                        const std::optional<core::Filter>& filter, const DayWindow& days);
// The same with today given, for callers that fix the day.
Result<PeriodAverage> per_period_totals_until(ToolContext& ctx, const AggregateArgs& a, const PeriodOptions& options,
                                              const std::optional<core::Filter>& filter, const DayWindow& days,
                                              Day today);

std::string_view period_empty_word(const PeriodOptions& options);
// "no value", "42", "42.5", "0.33"; with a unit "42.5 km".
std::string number_text(std::optional<double> value, const std::optional<std::string>& unit);
// "42.5 km · 2 entries · Runs · 2026-10-01 to 2026-10-31 · sum of Distance".
std::string computation_line(const AggregateArgs& a, const pure::AggValue& value, const std::optional<std::string>& unit,
                             const std::optional<pure::DateRange>& range);
// The same with "average per week over 4 weeks (empty ones skipped) of the sum of Distance".
std::string per_period_computation_line(const AggregateArgs& a, const PeriodOptions& options,
                                        const PeriodAverage& result, const std::optional<std::string>& unit,
                                        const std::optional<pure::DateRange>& range);

}  // namespace tw::tools
