/*
 * Works from the outside in: the block is checked, its window fixed, its cells answered, then its
 * own totals and buckets computed and passed through the transform. Each step returns its error at
 * once, so the half-built answer is dropped whenever a query or a reading fails. Cells and the
 * block share the same helpers for source, range, measure and totals. The last two steps add to
 * the same answer from a ChartState that points at the locals of resolve_chart_block, so they must
 * run after the buckets and the shown series are complete.
 */
#include "core/tools/dashboard/resolve/chart_block.h"

#include <fmt/format.h>

#include <cmath>

#include "core/tools/dashboard/check/chart.h"
#include "core/tools/dashboard/check/primitives.h"
#include "core/tools/dashboard/resolve/measures.h"
#include "core/tools/dashboard/resolve/series.h"
#include "core/tools/dashboard/resolve/totals.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {
namespace {

// Stands in for a missing measure. The value is a function-local static, so the returned reference
// stays valid for the whole run and can be mixed with references into the block.
const json::Value& count_measure() {
  static const json::Value kCount = [] {
    json::Value v;
    v.set("agg", "count");
    return v;
  }();
  return kCount;
}

// The cell's own value under the key, else the block's.
const json::Value* cell_or_block(const json::Value& cell, const json::Value& block, std::string_view key) {
  // A key found in the cell replaces the block's value whole; nothing is merged. A cell with its
  // own filters therefore loses the block's filters rather than adding to them.
  const json::Value* own = lookup_key(cell, key);
  return own != nullptr ? own : lookup_key(block, key);
}

json::Value previous_json(const DayWindow& window, const TotalValue& total) {
  json::Value out;
  out.set("total", block_number_json(total.value));
  out.set("window", window_json(window));
  return out;
}

// The block's window total and the total of the window before it.
struct TotalPair {
  TotalValue now;
  TotalValue before;
};

// Both totals use the same source, measure, zone and today, so the window is the only difference
// between them and the two numbers can be compared.
Result<TotalPair> totals_over(ToolContext& ctx, const BlockSource& source, const MeasureSpec& measure,
                              const BlockRange& range, const BlockPeriod& period) {
  auto now = measure_total(ctx, source, measure, range.window, period.zone, period.today);
  if (!now) return fail(std::move(now.error()));
  auto before = measure_total(ctx, source, measure, range.previous, period.zone, period.today);
  if (!before) return fail(std::move(before.error()));
  return TotalPair{*now, *before};
}

// Source, filters, range, measure and goal are each inherited separately, so a cell may keep the
// block's source yet cover other days. That is why every cell answers with its own window and
// follows flag.
Result<json::Value> stat_cell(ToolContext& ctx, const json::Value& cell, const json::Value& block,
                              const BlockPeriod& period) {
  auto source = resolve_block_source(ctx, cell_or_block(cell, block, "source"), cell_or_block(cell, block, "filters"),
                                     period.zone);
  if (!source) return fail(std::move(source.error()));
  auto range = resolve_block_range(cell_or_block(cell, block, "range"), period.step, period.anchor, period.today);
  if (!range) return fail(std::move(range.error()));
  const json::Value* measure_value = cell_or_block(cell, block, "measure");
  auto measure = read_measure(measure_value != nullptr ? *measure_value : count_measure());
  if (!measure) return fail(std::move(measure.error()));
  auto totals = totals_over(ctx, *source, *measure, *range, period);
  if (!totals) return fail(std::move(totals.error()));
  auto goal = resolve_goal(ctx, cell_or_block(cell, block, "goal"));
  // Read from the cell alone: a label on the block is not inherited, and a cell without one
  // answers null.
  const json::Value* label = exact_key(cell, "label");
  json::Value out;
  out.set("entries", static_cast<uint64_t>(totals->now.entries));
  out.set("follows", range->follows);
  out.set("goal", goal ? std::move(*goal) : json::Value());
  out.set("label", label != nullptr ? *label : json::Value());
  out.set("previous", previous_json(range->previous, totals->before));
  out.set("total", block_number_json(totals->now.value));
  out.set("window", window_json(range->window));
  return out;
}

// Joins the pairs in order: (a, b) and (c, d) become "a: b; c: d". The caller adds the closing
// full stop.
std::string problems_text(const DashboardProblems& problems) {
  std::string out;
  for (const DashboardProblem& p : problems) {
    if (!out.empty()) out += "; ";
    out += p.first;
    out += ": ";
    out += p.second;
  }
  return out;
}

// The moving average's reach: its whole "periods" up to 90, else 7; no lead-in for another
// transform.
std::optional<uint32_t> lead_in_periods(const json::Value& transform) {
  if (!transform.is_object()) return std::nullopt;
  const json::Value* kind = exact_key(transform, "kind");
  if (kind == nullptr || !kind->is_string() || kind->as_string() != "moving_average") return std::nullopt;
  constexpr uint32_t kDefault = 7;
  const json::Value* p = exact_key(transform, "periods");
  if (p == nullptr || !p->is_number()) return kDefault;
  const double d = p->as_number();
  // Written as a negated comparison so that NaN fails it too. A negative number or a fraction such
  // as 2.5 gives 7, while 0 passes and later means no lead-in at all.
  if (!(d >= 0) || std::trunc(d) != d) return kDefault;
  // The cap is applied before the cast because converting a double too large for uint32_t is
  // undefined; 120 and infinity both give 90.
  return d > kMostMovingAveragePeriods ? kMostMovingAveragePeriods : static_cast<uint32_t>(d);
}

Result<Series> lead_in_values(ToolContext& ctx, const BlockSource& source, const MeasureSpec& measure,
                              BucketSize granularity, const std::vector<DayBucket>& buckets, uint32_t periods,
                              const BlockPeriod& period) {
  // The first shown bucket needs itself and periods - 1 before it: 7 periods over 30 buckets need
  // 36. Signed 64-bit arithmetic keeps the sum from wrapping when both counts are 0.
  const int64_t needed = static_cast<int64_t>(periods) + static_cast<int64_t>(buckets.size()) - 1;
  if (needed > static_cast<int64_t>(kMaxWindowBuckets)) {
    return fail(invalid_error(fmt::format("The moving average needs {} buckets with its lead-in, more than {}.",
                                          needed, kMaxWindowBuckets),
                              "Use a shorter range or a bigger granularity."));
  }
  // An average over fewer than two buckets reaches nothing before the window, and without buckets
  // there is no first day to count back from.
  if (periods < 2 || buckets.empty()) return Series{};
  const Day first = buckets.front().day;
  auto from = shift_back(granularity, first, periods - 1);
  // The lead-in ends the day before the first bucket starts, so no day is read into both series.
  // With daily buckets from 10 March and 7 periods it runs from 4 to 9 March, six buckets.
  auto to = add_days(first, -1);
  if (!from || !to) return fail(window_years_error());
  auto window = check_window_years(DayWindow{*from, *to});
  if (!window) return fail(std::move(window.error()));
  auto lead = measure_series(ctx, source, measure, granularity, *window, period.zone, period.today);
  if (!lead) return fail(std::move(lead.error()));
  Series out;
  out.reserve(lead->size());
  // Buckets without a value are kept as empty entries, so each position still stands for one step
  // of the granularity.
  for (const DayBucket& b : *lead) out.push_back(b.value);
  return out;
}

}  // namespace

Result<json::Value> resolve_chart_block(ToolContext& ctx, const json::Value& block, const BlockPeriod& period) {
  DashboardProblems problems;
  // Runs before any query, so an invalid block costs no engine work and its problems are reported
  // together.
  check_chart(problems, block, "");
  if (!problems.empty()) {
    return fail(invalid_error(fmt::format("The block is not valid: {}.", problems_text(problems)),
                              "Fix it first (validate_dashboard shows every problem)."));
  }
  const json::Value* kind_value = exact_key(block, "kind");
  const std::string kind = kind_value != nullptr && kind_value->is_string() ? kind_value->as_string() : "bar";
  const json::Value* granularity_value = exact_key(block, "granularity");
  // Day holds for a missing granularity and for any text other than week or month.
  BucketSize granularity = BucketSize::Day;
  if (granularity_value != nullptr && granularity_value->is_string()) {
    if (granularity_value->as_string() == "week") granularity = BucketSize::Week;
    if (granularity_value->as_string() == "month") granularity = BucketSize::Month;
  }
  auto range = resolve_block_range(lookup_key(block, "range"), period.step, period.anchor, period.today);
  if (!range) return fail(std::move(range.error()));
  json::Value answer;
  answer.set("follows", range->follows);
  answer.set("granularity", std::string(bucket_size_name(granularity)));
  answer.set("kind", kind);
  answer.set("window", window_json(range->window));

  if (const json::Value* cells = lookup_key(block, "cells"); cells != nullptr && cells->is_array()) {
    json::Array items;
    for (const json::Value& cell : cells->as_array()) {
      auto item = stat_cell(ctx, cell, block, period);
      if (!item) return fail(std::move(item.error()));
      items.push_back(std::move(*item));
    }
    answer.set("cells", std::move(items));
    // A stats block ends here, without totals or buckets of its own. Another kind that carries
    // cells goes on and answers both, as does a stats block whose cells are not an array.
    if (kind == "stats") return answer;
  }

  auto source = resolve_block_source(ctx, lookup_key(block, "source"), lookup_key(block, "filters"), period.zone);
  if (!source) return fail(std::move(source.error()));
  const json::Value* measure_value = lookup_key(block, "measure");
  auto measure = read_measure(measure_value != nullptr ? *measure_value : count_measure());
  if (!measure) return fail(std::move(measure.error()));
  auto totals = totals_over(ctx, *source, *measure, *range, period);
  if (!totals) return fail(std::move(totals.error()));
  answer.set("entries", static_cast<uint64_t>(totals->now.entries));
  answer.set("previous", previous_json(range->previous, totals->before));
  answer.set("total", block_number_json(totals->now.value));

  auto buckets = measure_series(ctx, *source, *measure, granularity, range->window, period.zone, period.today);
  if (!buckets) return fail(std::move(buckets.error()));
  Series raw;
  raw.reserve(buckets->size());
  for (const DayBucket& b : *buckets) raw.push_back(b.value);

  const json::Value* transform = lookup_key(block, "transform");
  // A missing transform and the text "none" mean the same. Anything else counts as a transform and
  // is echoed in the answer.
  const bool transformed = transform != nullptr && !(transform->is_string() && transform->as_string() == "none");
  Series shown;
  json::Array items;
  if (!transformed) {
    for (size_t i = 0; i < buckets->size(); ++i) items.push_back(bucket_item_json((*buckets)[i], nullptr, i));
    // Later steps read the shown series whether or not there was a transform, so it must be filled
    // here too.
    shown = raw;
  } else {
    Series lead;
    // Only a moving average gets a lead-in; for other transforms lead stays empty.
    if (auto periods = lead_in_periods(*transform)) {
      auto values = lead_in_values(ctx, *source, *measure, granularity, *buckets, *periods, period);
      if (!values) return fail(std::move(values.error()));
      lead = std::move(*values);
    }
    shown = apply_transform(raw, lead, transform);
    for (size_t i = 0; i < buckets->size(); ++i) items.push_back(bucket_item_json((*buckets)[i], &shown, i));
    answer.set("transform", *transform);
    // The last shown value, not a sum: a series ending 4, 5, 6 answers 6. It is null when there
    // are no buckets or the last one has no value.
    answer.set("transformed_total", block_number_json(shown.empty() ? std::nullopt : shown.back()));
  }
  answer.set("buckets", std::move(items));

  // Holds pointers to source, buckets and shown, so none of them may be moved from or changed
  // until both calls below are done. transform may be null.
  const ChartState state{.source = &*source,
                         .window = range->window,
                         .granularity = granularity,
                         .zone = period.zone,
                         .today = period.today,
                         .transform = transform,
                         .buckets = &*buckets,
                         .shown = &shown};
  if (auto ok = add_series_and_slices(ctx, block, state, answer); !ok) return fail(std::move(ok.error()));
  add_goal_and_overlays(ctx, block, state, answer);
  return answer;
}

}  // namespace tw::tools
