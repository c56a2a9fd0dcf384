/*
 * Works out totals, values per time bucket and averages per period for one or more collections
 * over a window of days. The window is first turned into a millisecond range, and functions that
 * cannot be merged across collections are refused before the engine is asked. Usually each item
 * gets its own engine query and combine_values merges the answers; streaks and day counts over
 * several collections are instead rebuilt from daily entry counts. average_per_period builds on
 * the bucket values, while bucket_period_averages reuses periods that were already computed. The
 * first failing step ends the call with its error, so no partial result is returned.
 */
#include "core/tools/dashboard/dashboard_numbers.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/platform/clock.h"
#include "core/tarnwick-core/cases/entry_create_defaults.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/fmt/answer_dates.h"
#include "core/tools/lib/tool_error.h"
#include "core/tools/read/read_answers.h"

namespace tw::tools {
namespace {

constexpr std::string_view kEngineBugFix = "This is a bug in the engine. Try again; if it repeats, report it with this message.";

// These functions are merged by weighting each part with its entry count. For a median that only
// matters with a single part, as check_combinable refuses several collections, and weighting one
// part by its own count gives the part back.
bool valued_mean_fn(pure::AggKind fn) { return fn == pure::AggKind::Average || fn == pure::AggKind::Median; }

// Asked when no part has a value: a count or sum of nothing is 0, while an average, minimum or
// maximum of nothing stays without a value.
bool zero_when_empty(pure::AggKind fn) {
  using K = pure::AggKind;
  return fn == K::Count || fn == K::CountValues || fn == K::Sum || fn == K::Days;
}

// Adds in 64 bits and stops at the 32-bit maximum, so a huge count stays huge instead of wrapping
// round to a small one: 4294967295 plus 1 remains 4294967295.
uint32_t add_capped(uint32_t a, uint64_t b) {
  const uint64_t sum = static_cast<uint64_t>(a) + b;
  return sum > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(sum);
}

// Any size other than day and week is asked for by month. bucket_totals then places each point
// with bucket_start, so it does not depend on the engine knowing the bucket size.
core::Granularity trend_unit(BucketSize size) {
  return size == BucketSize::Day    ? core::Granularity::Day
         : size == BucketSize::Week ? core::Granularity::Week
                                    : core::Granularity::Month;
}

// Streak and days over several collections are counted on the days themselves.
bool counted_on_days(pure::AggKind fn, size_t collections) {
  // Per-collection results cannot be added up: two collections with entries on the same Monday
  // share one day, not two. Likewise entries on Monday and Wednesday in one and on Tuesday in the
  // other form a streak of 3 that neither has alone. A single collection uses the engine's own
  // answer.
  return collections > 1 && (fn == pure::AggKind::Streak || fn == pure::AggKind::Days);
}

// The engine's answer of the kind the query asks for; another kind is the engine's fault, named
// "{Aggregate|Trend} answered {answer}".
template <class Answer>
Result<Answer> ask_engine(ToolContext& ctx, core::Query query, std::string_view name) {
  auto answer = core::host_query(ctx.engine(), ctx.caller, std::move(query));
  if (!answer) return fail(std::move(answer.error()));
  // The answer is a variant, and a null pointer here means it holds another kind than the caller's
  // template argument.
  auto* wanted = std::get_if<Answer>(&*answer);
  if (wanted == nullptr) {
    return fail(tool_error(ErrorCode::Internal, fmt::format("{} answered {}", name, answer_debug_text(*answer)),
                           std::string(kEngineBugFix)));
  }
  return std::move(*wanted);
}

Result<core::TrendAnswer> ask_trend(ToolContext& ctx, core::TrendQuery q) {
  return ask_engine<core::TrendAnswer>(ctx, core::Query{std::move(q)}, "Trend");
}

// The entries of one day, summed over the collections.
struct DayCount {
  Day day;
  uint32_t entries = 0;
};

// The days on which any item has an entry within the range, ascending, with their entries: one
// daily count trend per item.
Result<std::vector<DayCount>> days_with_entries(ToolContext& ctx, const std::vector<MeasureItem>& items,
                                                const std::optional<core::Filter>& filter,
                                                const pure::DateRange& range,
                                                const std::optional<std::string>& zone) {
  std::vector<DayCount> days;
  for (const MeasureItem& item : items) {
    auto trend = ask_trend(ctx, core::TrendQuery{.collection = item.collection,
                                                 .property = std::nullopt,
                                                 .fn = pure::AggKind::Count,
                                                 .granularity = core::Granularity::Day,
                                                 .range = range,
                                                 .filter = filter,
                                                 .tz = zone});
    if (!trend) return fail(std::move(trend.error()));
    for (const pure::TrendPoint& point : trend->points) {
      // Dropping empty points makes presence in the list mean "has entries", which day_total
      // relies on when it counts days.
      if (point.count == 0) continue;
      days.push_back(DayCount{day_of_ms(point.start, zone), static_cast<uint32_t>(std::min<uint64_t>(
                                                                 point.count, std::numeric_limits<uint32_t>::max()))});
    }
  }
  // Each item appends its own run of days, so equal days may lie far apart. The merge below
  // compares neighbours only and needs them sorted.
  std::sort(days.begin(), days.end(), [](const DayCount& a, const DayCount& b) { return a.day < b.day; });
  std::vector<DayCount> merged;
  for (const DayCount& d : days) {
    if (!merged.empty() && merged.back().day == d.day) {
      // A day with 3 entries in one collection and 2 in another becomes one DayCount with 5.
      merged.back().entries = add_capped(merged.back().entries, d.entries);
    } else {
      merged.push_back(d);
    }
  }
  return merged;
}

// "days": the days with entries within [first, last]; "streak": the run of them ending on last.
TotalValue day_total(pure::AggKind fn, const std::vector<DayCount>& days, Day first, Day last) {
  TotalValue out;
  std::vector<Day> inside;
  for (const DayCount& d : days) {
    if (d.day < first || last < d.day) continue;
    out.entries = add_capped(out.entries, d.entries);
    inside.push_back(d.day);
  }
  if (fn == pure::AggKind::Days) {
    out.value = static_cast<double>(inside.size());
    return out;
  }
  uint32_t streak = 0;
  // Walks back from the end of the range. With entries on the 3rd, 5th, 6th and 7th and a last day
  // of the 7th, three days match, then the 3rd is met where the 4th is expected and the streak is
  // 3. No entry on the last day gives 0.
  Day expected = last;
  for (auto it = inside.rbegin(); it != inside.rend() && *it == expected; ++it) {
    ++streak;
    auto before = add_days(expected, -1);
    // No earlier day can be formed, so the run ends here with the day just counted included.
    if (!before) break;
    expected = *before;
  }
  out.value = static_cast<double>(streak);
  return out;
}

}  // namespace

Result<void> check_combinable(pure::AggKind fn, size_t collections) {
  using K = pure::AggKind;
  // A median of medians is not the median of all entries, and a part carries only a value and a
  // count, so nothing tells whose first or last entry comes first. With one collection or none
  // there is nothing to merge and every function passes.
  if (collections <= 1 || (fn != K::Median && fn != K::First && fn != K::Last)) return {};
  return fail(invalid_error(
      fmt::format("\"{}\" cannot be combined across {} collections.", pure::agg_kind_name(fn), collections),
                            "Ask one collection at a time, or use count, sum, average, min or max."));
}

Result<TotalValue> aggregate_total(ToolContext& ctx, const std::vector<MeasureItem>& items, pure::AggKind fn,
                                   const std::optional<core::Filter>& filter, const DayWindow& window,
                                   const std::optional<std::string>& zone) {
  auto range = window_ms_range(window, zone);
  if (!range) return fail(std::move(range.error()));
  if (auto ok = check_combinable(fn, items.size()); !ok) return fail(std::move(ok.error()));
  if (counted_on_days(fn, items.size())) {
    // One fetch covers the whole window; day_total then only counts within it.
    auto days = days_with_entries(ctx, items, filter, *range, zone);
    if (!days) return fail(std::move(days.error()));
    return day_total(fn, *days, window.first, window.last);
  }
  std::vector<PartValue> parts;
  parts.reserve(items.size());
  for (const MeasureItem& item : items) {
    core::AggregateQuery q{.collection = item.collection,
                           .property = fn == pure::AggKind::Count ? std::nullopt : item.property,
                           .fn = fn,
                           .filter = filter,
                           .range = *range,
                           .group_by = std::nullopt,
                           .tz = zone};
    auto agg = ask_engine<core::AggregateAnswer>(ctx, core::Query{std::move(q)}, "Aggregate");
    if (!agg) return fail(std::move(agg.error()));
    // The engine's count is cut to the 32-bit maximum before narrowing, as a plain cast would keep
    // only the low bits.
    parts.push_back(PartValue{agg->result.value, static_cast<uint32_t>(std::min<uint64_t>(
                                                     agg->result.count, std::numeric_limits<uint32_t>::max()))});
  }
  return combine_values(fn, parts);
}

Day today_in_zone(const std::optional<std::string>& zone) {
  return day_of_ms(platform::wall_clock_ms(), zone);
}

Day day_of_ms(int64_t ms, const std::optional<std::string>& zone) {
  // An instant outside the supported range is not converted. The function has no way to report an
  // error, so it answers with this fixed day.
  if (ms < pure::kMinInstantMs || ms > pure::kMaxInstantMs) return Day{0, 1, 1};
  return pure::to_civil_date(ms, core::zone_or_system(zone));
}

Result<pure::DateRange> window_ms_range(const DayWindow& window, const std::optional<std::string>& zone) {
  // Both days pass through parse_date_arg as text, so a window follows the same zone rules as a
  // date argument. The flag differs between the ends: false for the first day, true for the last.
  auto from = parse_date_arg(pure::date_text(window.first), false, zone);
  if (!from) return fail(std::move(from.error()));
  auto to = parse_date_arg(pure::date_text(window.last), true, zone);
  if (!to) return fail(std::move(to.error()));
  return pure::DateRange{*from, *to};
}

TotalValue combine_values(pure::AggKind fn, const std::vector<PartValue>& parts) {
  TotalValue out;
  bool any_value = false;
  double sum = 0, weighted = 0, min = std::numeric_limits<double>::infinity(),
         max = -std::numeric_limits<double>::infinity();
  uint64_t weight = 0;
  size_t valued = 0;
  for (const PartValue& p : parts) {
    // Entries are added before the value is looked at, so a part without a value still shows in
    // the entry total but has no weight in the result.
    out.entries = add_capped(out.entries, p.count);
    if (!p.value) continue;
    any_value = true;
    ++valued;
    const double v = *p.value;
    sum += v;
    weighted += static_cast<double>(p.count) * v;
    weight += p.count;
    // NaN has no order and is kept out of the extremes. It does enter the sums, so a sum or
    // average that includes one is NaN.
    if (!std::isnan(v)) {
      min = std::min(min, v);
      max = std::max(max, v);
    }
  }
  if (!any_value) {
    if (zero_when_empty(fn)) out.value = 0.0;
    return out;
  }
  if (valued_mean_fn(fn)) {
    // Averages of 4 over 3 entries and 10 over 1 entry give (12 + 10) / 4 = 5.5, not the plain
    // mean of 7. When all counts are 0 the plain mean is used, which avoids dividing by zero.
    out.value = weight > 0 ? weighted / static_cast<double>(weight) : sum / static_cast<double>(valued);
  } else if (fn == pure::AggKind::Min) {
    out.value = min;
  } else if (fn == pure::AggKind::Max) {
    out.value = max;
  } else {
    // Count and sum really add up here. Functions that reach this with a single part, such as a
    // streak of one collection, get that part's value back unchanged.
    out.value = sum;
  }
  return out;
}

Result<std::vector<DayBucket>> bucket_totals(ToolContext& ctx, const std::vector<MeasureItem>& items, pure::AggKind fn,
                                             const std::optional<core::Filter>& filter, BucketSize granularity,
                                             const DayWindow& window, const std::optional<std::string>& zone) {
  auto range = window_ms_range(window, zone);
  if (!range) return fail(std::move(range.error()));
  auto starts = bucket_starts(granularity, window);
  if (!starts) return fail(std::move(starts.error()));
  if (auto ok = check_combinable(fn, items.size()); !ok) return fail(std::move(ok.error()));
  if (counted_on_days(fn, items.size())) {
    // Fetched once for all buckets; each bucket below picks its own days out of the same list.
    auto days = days_with_entries(ctx, items, filter, *range, zone);
    if (!days) return fail(std::move(days.error()));
    std::vector<DayBucket> out;
    out.reserve(starts->size());
    for (const Day& start : *starts) {
      // The part of the bucket inside the window.
      const Day first = start < window.first ? window.first : start;
      // The bucket ends the day before the next one starts, or with the window if that is earlier
      // or no next start can be formed. A week starting on the 3rd in a window from the 5th to the
      // 20th is counted from the 5th to the 9th. A streak is therefore the run ending on each
      // bucket's own last day.
      auto next = next_bucket_start(granularity, start);
      auto before_next = next ? add_days(*next, -1) : std::nullopt;
      const Day last = before_next && *before_next < window.last ? *before_next : window.last;
      TotalValue t = day_total(fn, *days, first, last);
      out.push_back(DayBucket{t.value, start, t.entries});
    }
    return out;
  }
  // One slot per bucket, in the order of `starts`. A slot that receives no point still yields a
  // bucket: 0 for a count or sum, no value for an average.
  std::vector<std::vector<PartValue>> parts(starts->size());
  for (const MeasureItem& item : items) {
    auto trend = ask_trend(ctx, core::TrendQuery{.collection = item.collection,
                                                 .property = fn == pure::AggKind::Count ? std::nullopt : item.property,
                                                 .fn = fn,
                                                 .granularity = trend_unit(granularity),
                                                 .range = *range,
                                                 .filter = filter,
                                                 .tz = zone});
    if (!trend) return fail(std::move(trend.error()));
    for (const pure::TrendPoint& point : trend->points) {
      // The point's start is moved to the start of its bucket before matching, so it need not
      // equal a bucket start itself. Points from several items, or several points of one item, can
      // share a slot; a point whose bucket is not in the list is dropped.
      const Day b = bucket_start(granularity, day_of_ms(point.start, zone));
      for (size_t i = 0; i < starts->size(); ++i) {
        if ((*starts)[i] == b) {
          parts[i].push_back({point.value, point.count});
          break;
        }
      }
    }
  }
  std::vector<DayBucket> out;
  out.reserve(starts->size());
  for (size_t i = 0; i < starts->size(); ++i) {
    TotalValue t = combine_values(fn, parts[i]);
    out.push_back(DayBucket{t.value, (*starts)[i], t.entries});
  }
  return out;
}

Result<PeriodAverage> average_per_period(ToolContext& ctx, const std::vector<MeasureItem>& items,
                                         const std::optional<core::Filter>& filter, BucketSize per, bool zero,
                                         const DayWindow& window, Day last_day, const std::optional<std::string>& zone) {
  bool any_property = false;
  for (const MeasureItem& item : items) any_property = any_property || item.property.has_value();
  // One item with a property is enough to average sums; only when none has one are entries counted
  // instead.
  const pure::AggKind fn = any_property ? pure::AggKind::Sum : pure::AggKind::Count;
  auto periods = bucket_totals(ctx, items, fn, filter, per, window, zone);
  if (!periods) return fail(std::move(periods.error()));
  PeriodAverage out;
  // Takes in every period, also those that window_values may leave out of the average, so
  // `entries` and `counted` can cover different periods.
  for (const DayBucket& p : *periods) out.entries = add_capped(out.entries, p.count);
  const std::vector<double> values = window_values(*periods, zero, window.first, last_day);
  out.counted = static_cast<uint32_t>(values.size());
  // With no values to average the division is skipped, as it would be 0 / 0.
  if (!values.empty()) {
    double sum = 0;
    for (double v : values) sum += v;
    out.value = sum / static_cast<double>(values.size());
  }
  // Moved last, because the entry total and window_values above still read the periods.
  out.periods = std::move(*periods);
  return out;
}

Result<std::vector<BucketMean>> bucket_period_averages(BucketSize granularity, const DayWindow& window,
                                                       const std::vector<DayBucket>& periods, bool zero,
                                                       Day last_day) {
  // Asks the engine nothing: the periods come in ready-made, and only forming the bucket starts
  // from the window can fail.
  auto starts = bucket_starts(granularity, window);
  if (!starts) return fail(std::move(starts.error()));
  return bucket_means(*starts, granularity, periods, window.first, last_day, zero);
}

}  // namespace tw::tools
