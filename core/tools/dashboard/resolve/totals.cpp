/*
 * Works out the one number of a measure over a window, and reshapes a chart's bucket values.
 * measure_total branches on the kind of measure: a plain one and a per-period average are handed
 * on with the block's filter, while a formula first fetches the totals it names and is then
 * evaluated over them. apply_transform is plain arithmetic on its arguments and gives back one
 * value per input value. The two share no state.
 */
#include "core/tools/dashboard/resolve/totals.h"

#include <algorithm>
#include <cmath>

#include "core/tools/dashboard/check/primitives.h"

namespace tw::tools {
namespace {

// A bucket without a value counts as 0 in every transform except the moving average, which skips
// it.
double zero_if_missing(const std::optional<double>& v) { return v.value_or(0.0); }

// A whole number of at least 0 (0 taken as 1); anything else 7.
size_t moving_average_periods(const json::Value* transform) {
  constexpr size_t kDefault = 7;
  if (transform == nullptr || !transform->is_object()) return kDefault;
  const json::Value* p = exact_key(*transform, "periods");
  if (p == nullptr || !p->is_number()) return kDefault;
  const double d = p->as_number();
  // The negated comparison also turns away NaN, for which d < 0 would be false. 2.5 fails the
  // trunc test and gives 7.
  if (!(d >= 0) || std::trunc(d) != d) return kDefault;
  // Capped before the cast, because converting a double that does not fit size_t is undefined.
  if (d > 1e9) return 1000000000;
  return std::max<size_t>(1, static_cast<size_t>(d));
}

}  // namespace

Result<TotalValue> measure_total(ToolContext& ctx, const BlockSource& source, const MeasureSpec& measure,
                                 const DayWindow& window, const std::optional<std::string>& zone, Day today) {
  if (const auto* plain = std::get_if<PlainMeasure>(&measure)) {
    return aggregate_total(ctx, plain_source_items(source, *plain), plain->agg, source.filter, window, zone);
  }
  if (const auto* per = std::get_if<PerPeriodMeasure>(&measure)) {
    auto average = average_per_period(ctx, source_items(source, per->property_id), source.filter, per->per,
                                      per->empty_zero, window, today, zone);
    if (!average) return fail(std::move(average.error()));
    return TotalValue{average->value, average->entries};
  }
  const MeasureFormula& formula = std::get<FormulaMeasure>(measure).formula;
  std::vector<TotalValue> numbers;
  numbers.reserve(formula.totals.size());
  uint32_t entries = 0;
  for (const FormulaTotal& total : formula.totals) {
    // An aggregate name that total_agg_kind does not know is counted instead of failing.
    const pure::AggKind fn = total_agg_kind(total.agg).value_or(pure::AggKind::Count);
    auto number = aggregate_total(ctx, source_items(source, total.property_id), fn, source.filter, window, zone);
    if (!number) return fail(std::move(number.error()));
    // The totals can rest on different numbers of entries; the largest is reported, so 3 and 5
    // give 5.
    entries = std::max(entries, number->entries);
    numbers.push_back(*number);
  }
  // The formula asks for a total by its content, so it is looked up by equality. numbers runs
  // parallel to formula.totals, since a failed total has already returned.
  auto value = evaluate_measure_formula(formula, [&](const FormulaTotal& t) -> std::optional<double> {
    for (size_t k = 0; k < formula.totals.size(); ++k) {
      if (formula.totals[k] == t) return numbers[k].value;
    }
    return std::nullopt;
  });
  return TotalValue{value, entries};
}

// The kind may be the transform itself, as a string, or the "kind" of an object; only the object
// form can carry "periods".
Series apply_transform(const Series& values, const Series& lead_in, const json::Value* transform) {
  const json::Value* kind_value = nullptr;
  if (transform != nullptr && transform->is_string()) kind_value = transform;
  if (transform != nullptr && transform->is_object()) kind_value = exact_key(*transform, "kind");
  if (kind_value == nullptr || !kind_value->is_string()) return values;
  const std::string& kind = kind_value->as_string();
  const size_t n = values.size();
  Series out(n);
  if (kind == "share") {
    double total = 0;
    for (const auto& v : values) total += zero_if_missing(v);
    // A total of 0 gives 0 for every bucket instead of dividing by it.
    for (size_t i = 0; i < n; ++i) out[i] = total != 0 ? zero_if_missing(values[i]) / total * 100 : 0.0;
  } else if (kind == "cumulative") {
    double running = 0;
    for (size_t i = 0; i < n; ++i) out[i] = running += zero_if_missing(values[i]);
  } else if (kind == "vs_average") {
    double total = 0;
    for (const auto& v : values) total += zero_if_missing(v);
    // Missing buckets still count in n: 2, none, 4 has the mean 2, not 3.
    const double mean = n == 0 ? 0 : total / static_cast<double>(n);
    for (size_t i = 0; i < n; ++i) out[i] = zero_if_missing(values[i]) - mean;
  } else if (kind == "delta_prev") {
    for (size_t i = 0; i < n; ++i) out[i] = i == 0 ? 0.0 : zero_if_missing(values[i]) - zero_if_missing(values[i - 1]);
  } else if (kind == "moving_average") {
    const size_t periods = moving_average_periods(transform);
    const size_t lead = lead_in.size();
    // Positions run through lead_in first and then the values, so a window can reach back before
    // the first shown bucket.
    auto at = [&](size_t pos) -> const std::optional<double>& { return pos < lead ? lead_in[pos] : values[pos - lead]; };
    for (size_t i = 0; i < n; ++i) {
      const size_t d = lead + i;
      // Compared before subtracting, because size_t cannot go below 0. With 3 periods, lead_in
      // {none, 2} and values {4, none, 6}, the first bucket is position 2 and averages positions 0
      // to 2: (2 + 4) / 2 = 3.
      const size_t from = d + 1 >= periods ? d + 1 - periods : 0;
      double sum = 0;
      size_t present = 0;
      for (size_t pos = from; pos <= d; ++pos) {
        if (const auto& v = at(pos)) {
          sum += *v;
          ++present;
        }
      }
      // A window with no value at all leaves the bucket missing, not 0.
      if (present > 0) out[i] = sum / static_cast<double>(present);
    }
  } else {
    return values;
  }
  return out;
}

}  // namespace tw::tools
