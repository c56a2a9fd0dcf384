#include "core/tools/dashboard/dashboard_numbers.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "core/tarnwick-core/cases/entry_create_defaults.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/fmt/answer_dates.h"
#include "core/tools/lib/tool_error.h"
#include "core/tools/read/read_answers.h"

namespace tw::tools {
namespace {

constexpr std::string_view kEngineBugFix = "This is a bug in the engine. Try again; if it repeats, report it with this message.";

bool valued_mean_fn(pure::AggKind fn) { return fn == pure::AggKind::Average || fn == pure::AggKind::Median; }

bool zero_when_empty(pure::AggKind fn) {
  using K = pure::AggKind;
  return fn == K::Count || fn == K::CountValues || fn == K::Sum || fn == K::Days;
}

uint32_t add_capped(uint32_t a, uint64_t b) {
  const uint64_t sum = static_cast<uint64_t>(a) + b;
  return sum > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(sum);
}

}  // namespace

Day today_in_zone(const std::optional<std::string>& zone) {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return day_of_ms(now, zone);
}

Day day_of_ms(int64_t ms, const std::optional<std::string>& zone) {
  if (ms < pure::kMinInstantMs || ms > pure::kMaxInstantMs) return Day{0, 1, 1};
  return pure::to_civil_date(ms, core::zone_or_system(zone));
}

Result<pure::DateRange> window_ms_range(const DayWindow& window, const std::optional<std::string>& zone) {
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
    out.entries = add_capped(out.entries, p.count);
    if (!p.value) continue;
    any_value = true;
    ++valued;
    const double v = *p.value;
    sum += v;
    weighted += static_cast<double>(p.count) * v;
    weight += p.count;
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
    out.value = weight > 0 ? weighted / static_cast<double>(weight) : sum / static_cast<double>(valued);
  } else if (fn == pure::AggKind::Min) {
    out.value = min;
  } else if (fn == pure::AggKind::Max) {
    out.value = max;
  } else {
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
  std::vector<std::vector<PartValue>> parts(starts->size());
  const core::Granularity unit = granularity == BucketSize::Day    ? core::Granularity::Day
                                 : granularity == BucketSize::Week ? core::Granularity::Week
                                                                   : core::Granularity::Month;
  for (const MeasureItem& item : items) {
    core::TrendQuery q{.collection = item.collection,
                       .property = fn == pure::AggKind::Count ? std::nullopt : item.property,
                       .fn = fn,
                       .granularity = unit,
                       .range = *range,
                       .filter = filter,
                       .tz = zone};
    auto answer = core::host_query(ctx.engine(), ctx.caller, core::Query{std::move(q)});
    if (!answer) return fail(std::move(answer.error()));
    const auto* trend = std::get_if<core::TrendAnswer>(&*answer);
    if (trend == nullptr) {
      return fail(tool_error(ErrorCode::Internal, fmt::format("Trend answered {}", answer_debug_text(*answer)),
                             std::string(kEngineBugFix)));
    }
    for (const pure::TrendPoint& point : trend->points) {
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
  const pure::AggKind fn = any_property ? pure::AggKind::Sum : pure::AggKind::Count;
  auto periods = bucket_totals(ctx, items, fn, filter, per, window, zone);
  if (!periods) return fail(std::move(periods.error()));
  PeriodAverage out;
  for (const DayBucket& p : *periods) out.entries = add_capped(out.entries, p.count);
  const std::vector<double> values = window_values(*periods, zero, window.first, last_day);
  out.counted = static_cast<uint32_t>(values.size());
  if (!values.empty()) {
    double sum = 0;
    for (double v : values) sum += v;
    out.value = sum / static_cast<double>(values.size());
  }
  out.periods = std::move(*periods);
  return out;
}

Result<std::vector<BucketMean>> bucket_period_averages(BucketSize granularity, const DayWindow& window,
                                                       const std::vector<DayBucket>& periods, bool zero,
                                                       Day last_day) {
  auto starts = bucket_starts(granularity, window);
  if (!starts) return fail(std::move(starts.error()));
  return bucket_means(*starts, granularity, periods, window.first, last_day, zero);
}

}  // namespace tw::tools
