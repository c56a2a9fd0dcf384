/*
 * Adds the parts of a chart answer that come from the block's series, breakdown, overlays and
 * goal. Each series is measured on its own over the window, zone and granularity of the ChartState
 * and scaled; shares and slices are then derived from the complete list. Overlays are computed
 * from the values already shown, after the goal is resolved, because a goal overlay needs its
 * target. Both entry points write into the caller's answer. A series that cannot be measured is an
 * error, while a goal that cannot be resolved becomes an empty value.
 */
#include "core/tools/dashboard/resolve/series.h"

#include <algorithm>
#include <cmath>

#include "core/tools/dashboard/check/primitives.h"
#include "core/tools/dashboard/resolve/totals.h"

namespace tw::tools {
namespace {

// One measured series with its scale already applied to the total and the buckets.
struct SeriesResult {
  json::Value label;
  std::optional<double> total;
  uint32_t entries = 0;
  std::vector<DayBucket> buckets;
};

// Used only where values are combined; a missing total or bucket value is still passed on as
// missing in the answer.
double missing_as_zero(const std::optional<double>& v) { return v.value_or(0.0); }

// Rebuilds the series as a measure object so that read_measure can check it like any other
// measure. A missing agg becomes "sum" and a missing scale 1.
Result<SeriesResult> resolve_one_series(ToolContext& ctx, const json::Value& series, const ChartState& state) {
  const json::Value* scale_value = exact_key(series, "scale");
  const double scale = scale_value != nullptr && scale_value->is_number() ? scale_value->as_number() : 1.0;
  const json::Value* agg = exact_key(series, "agg");
  json::Value measure;
  measure.set("agg", agg != nullptr && agg->is_string() ? agg->as_string() : std::string("sum"));
  auto property = measure_property_id(series);
  measure.set("property_id", property ? json::Value(*property) : json::Value());
  const json::Value* expr = lookup_key(series, "expr");
  measure.set("expr", expr != nullptr ? *expr : json::Value());
  auto spec = read_measure(measure);
  if (!spec) return fail(std::move(spec.error()));
  // The total is measured over the whole window and not added up from the buckets, since an
  // aggregate such as an average does not add up across days.
  auto total = measure_total(ctx, *state.source, *spec, state.window, state.zone, state.today);
  if (!total) return fail(std::move(total.error()));
  auto buckets = measure_series(ctx, *state.source, *spec, state.granularity, state.window, state.zone, state.today);
  if (!buckets) return fail(std::move(buckets.error()));
  SeriesResult out;
  const json::Value* label = exact_key(series, "label");
  out.label = label != nullptr ? *label : json::Value();
  out.total = total->value ? std::optional<double>(*total->value * scale) : std::nullopt;
  out.entries = total->entries;
  out.buckets = std::move(*buckets);
  // Missing values stay missing, and counts are not scaled: with a scale of 4, one entry of 100
  // gives value 400 and still one entry.
  for (DayBucket& b : out.buckets) {
    if (b.value) *b.value *= scale;
  }
  return out;
}

// Computes one overlay from the shown values, with missing ones taken as 0. An unknown kind gives
// no number, and neither do max, min, median or average over an empty list.
std::optional<double> overlay_number(std::string_view kind, const json::Value& overlay, const Series& shown,
                                     const std::vector<DayBucket>& buckets, const json::Value& goal) {
  std::vector<double> v;
  v.reserve(shown.size());
  for (const auto& s : shown) v.push_back(missing_as_zero(s));
  if (kind == "max" || kind == "min") {
    std::optional<double> best;
    for (double d : v) {
      // NaN compares false with everything, so taken as the first best it would never be replaced.
      if (std::isnan(d)) continue;
      if (!best || (kind == "max" ? d > *best : d < *best)) best = d;
    }
    if (!best && !v.empty()) best = kind == "max" ? -INFINITY : INFINITY;
    return best;
  }
  if (kind == "median") {
    if (v.empty()) return std::nullopt;
    std::sort(v.begin(), v.end());
    return sorted_median(v);
  }
  if (kind == "average") {
    const json::Value* empty = exact_key(overlay, "empty");
    const bool skip = empty != nullptr && empty->is_string() && empty->as_string() == "skip";
    double sum = 0;
    size_t counted = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      // Emptiness is decided by the entry count and not by the value, so a day whose entries sum
      // to 0 still counts. Shown values and buckets are matched by position; a value past the last
      // bucket is skipped as empty.
      if (skip && (i >= buckets.size() || buckets[i].count == 0)) continue;
      sum += v[i];
      ++counted;
    }
    if (counted == 0) return std::nullopt;
    return sum / static_cast<double>(counted);
  }
  if (kind == "goal") {
    if (const json::Value* target = goal.is_object() ? goal.find("target") : nullptr;
        target != nullptr && target->is_number()) {
      return target->as_number();
    }
  }
  return std::nullopt;
}

}  // namespace

// With a replacement series, "value" is the transformed number and "raw" the measured one; without
// it there is no "raw". A position past the end of the replacement gives a missing value.
json::Value bucket_item_json(const DayBucket& bucket, const Series* replacement, size_t position) {
  json::Value out;
  out.set("day", pure::date_text(bucket.day));
  out.set("entries", static_cast<uint64_t>(bucket.count));
  if (replacement != nullptr) {
    out.set("value", block_number_json(position < replacement->size() ? (*replacement)[position] : std::nullopt));
    out.set("raw", block_number_json(bucket.value));
  } else {
    out.set("value", block_number_json(bucket.value));
  }
  return out;
}

Result<void> add_series_and_slices(ToolContext& ctx, const json::Value& block, const ChartState& state,
                                   json::Value& answer) {
  const json::Value* list = lookup_key(block, "series");
  if (list == nullptr || !list->is_array()) return {};
  const json::Value* breakdown = lookup_key(block, "breakdown");
  const json::Value* by = breakdown != nullptr ? exact_key(*breakdown, "by") : nullptr;
  const bool by_series = by != nullptr && by->is_string() && by->as_string() == "series";
  std::vector<SeriesResult> results;
  // All series are measured before any output is built, because a share needs the values of the
  // others.
  for (const json::Value& series : list->as_array()) {
    auto r = resolve_one_series(ctx, series, state);
    if (!r) return fail(std::move(r.error()));
    results.push_back(std::move(*r));
  }
  const bool shares = state.transform != nullptr && state.transform->is_string() &&
                      state.transform->as_string() == "share";
  json::Array items;
  for (const SeriesResult& s : results) {
    std::optional<Series> share_values;
    if (shares) {
      Series own(s.buckets.size());
      for (size_t i = 0; i < s.buckets.size(); ++i) {
        double whole = 0;
        for (const SeriesResult& other : results) {
          if (i < other.buckets.size()) whole += missing_as_zero(other.buckets[i].value);
        }
        // A bucket in which the series add up to 0 keeps its share missing, which avoids dividing
        // by zero. Values of 400 and 100 give 80 and 20.
        if (whole != 0) own[i] = missing_as_zero(s.buckets[i].value) / whole * 100;
      }
      share_values = std::move(own);
    }
    json::Array buckets;
    for (size_t i = 0; i < s.buckets.size(); ++i) {
      buckets.push_back(bucket_item_json(s.buckets[i], share_values ? &*share_values : nullptr, i));
    }
    json::Value item;
    item.set("buckets", std::move(buckets));
    item.set("entries", static_cast<uint64_t>(s.entries));
    item.set("label", s.label);
    item.set("total", block_number_json(s.total));
    items.push_back(std::move(item));
  }
  answer.set("series", std::move(items));
  if (!by_series) return {};
  double whole = 0;
  for (const SeriesResult& s : results) whole += missing_as_zero(s.total);
  json::Array slices;
  for (const SeriesResult& s : results) {
    std::optional<double> share;
    if (whole != 0) {
      const double d = missing_as_zero(s.total) / whole * 100;
      // Totals that are infinite or NaN get past the zero check, so the quotient is tested as
      // well.
      if (std::isfinite(d)) share = d;
    }
    json::Value slice;
    slice.set("label", s.label);
    slice.set("share", block_number_json(share));
    slice.set("value", block_number_json(s.total));
    slices.push_back(std::move(slice));
  }
  answer.set("slices", std::move(slices));
  return {};
}

void add_goal_and_overlays(ToolContext& ctx, const json::Value& block, const ChartState& state, json::Value& answer) {
  auto goal = resolve_goal(ctx, lookup_key(block, "goal"));
  // A failed goal is dropped here, so the rest of the chart's numbers still reach the caller.
  const json::Value goal_value = goal ? std::move(*goal) : json::Value();
  if (const json::Value* overlays = lookup_key(block, "overlays"); overlays != nullptr && overlays->is_array()) {
    // Static, so that the references below have something to refer to when the state carries no
    // shown values or buckets.
    static const Series kNoValues;
    static const std::vector<DayBucket> kNoBuckets;
    const Series& shown = state.shown != nullptr ? *state.shown : kNoValues;
    const std::vector<DayBucket>& buckets = state.buckets != nullptr ? *state.buckets : kNoBuckets;
    json::Value numbers;
    for (const json::Value& overlay : overlays->as_array()) {
      const json::Value* kind = exact_key(overlay, "kind");
      if (kind == nullptr || !kind->is_string()) {
        numbers.set("", json::Value());
        continue;
      }
      // Results are keyed by kind, so two overlays of the same kind share one key.
      numbers.set(kind->as_string(), block_number_json(overlay_number(kind->as_string(), overlay, shown, buckets,
                                                                      goal_value)));
    }
    // An empty overlays list never calls set, and this makes the answer {} all the same.
    if (!numbers.is_object()) numbers = json::Value(json::Object{});
    answer.set("overlays", std::move(numbers));
  }
  // Written even when the block has no goal, so the key is present in either case.
  answer.set("goal", goal_value);
}

}  // namespace tw::tools
