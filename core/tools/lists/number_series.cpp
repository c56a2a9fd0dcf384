/*
 * Selects and averages day buckets and reshapes number series. For averages, bucket_means takes
 * each first day, lets days_in_window pick the totals up to the next bucket start, and passes
 * those to window_values, which decides which of them enter the mean. Both steps clamp days to the
 * same floor through effective_day, so they must be given the same one. The other functions are
 * independent single passes.
 */
#include "core/tools/lists/number_series.h"

#include <algorithm>

#include "core/tools/dashboard/period_windows.h"

namespace tw::tools {
namespace {

// A bucket that began before the floor counts as lying on it: with a floor of 1 October, 28
// September becomes 1 October.
pure::CivilDate effective_day(const DayBucket& b, pure::CivilDate floor) { return std::max(b.day, floor); }

}  // namespace

json::Array tag_option_items(const std::vector<TagCount>& rows) {
  json::Array out;
  for (const auto& row : rows) {
    // The whole id must match, so a tag with the id "x@none" is kept.
    if (row.id == "@none") continue;
    out.push_back(json::Value(json::Object{{"entries", json::Value(row.entries)},
                                           {"id", json::Value(row.id)},
                                           {"name", json::Value(row.name)}}));
  }
  return out;
}

std::vector<DayBucket> days_in_window(const std::vector<DayBucket>& buckets, pure::CivilDate floor,
                                      pure::CivilDate first, std::optional<pure::CivilDate> end) {
  std::vector<DayBucket> out;
  for (const auto& b : buckets) {
    pure::CivilDate day = effective_day(b, floor);
    if (day < first) continue;
    // The end is exclusive, so `first` equal to `end` selects nothing; without an end the window
    // stays open.
    if (end && !(day < *end)) continue;
    // The bucket goes out with its own day, not the clamped one, so later steps must apply the
    // floor again.
    out.push_back(b);
  }
  return out;
}

std::vector<double> window_values(const std::vector<DayBucket>& buckets, bool by_day, pure::CivilDate floor,
                                  pure::CivilDate bound) {
  std::vector<double> out;
  for (const auto& b : buckets) {
    // By day, a bucket with count 0 still takes part, and its missing value pulls the mean down as
    // 0. By count, floor and bound play no part.
    bool take = by_day ? !(bound < effective_day(b, floor)) : b.count != 0;
    if (take) out.push_back(b.value.value_or(0.0));
  }
  return out;
}

std::vector<BucketMean> bucket_means(const std::vector<pure::CivilDate>& firsts, BucketSize size,
                                     const std::vector<DayBucket>& totals, pure::CivilDate floor,
                                     pure::CivilDate bound, bool by_day) {
  std::vector<BucketMean> out;
  for (pure::CivilDate d : firsts) {
    auto selected = days_in_window(totals, floor, d, next_bucket_start(size, d));
    auto values = window_values(selected, by_day, floor, bound);
    BucketMean item{std::nullopt, d, 0};
    // With no values the mean stays absent, which also avoids dividing by zero.
    if (!values.empty()) {
      double sum = 0;
      for (double v : values) sum += v;
      item.mean = sum / static_cast<double>(values.size());
    }
    // Counts come from every selected bucket, including those that window_values left out of the
    // mean.
    for (const auto& b : selected) item.count += b.count;
    out.push_back(item);
  }
  return out;
}

std::vector<double> row_values(const Series& series, const std::vector<uint32_t>& counts, size_t begin, size_t end,
                               bool counted_only) {
  std::vector<double> out;
  for (size_t i = begin; i < end && i < series.size(); ++i) {
    // A row beyond the end of `counts` is treated as having no count.
    if (counted_only && (i >= counts.size() || counts[i] == 0)) continue;
    out.push_back(series[i].value_or(0.0));
  }
  return out;
}

std::vector<double> present_values(const Series& series) {
  std::vector<double> out;
  for (const auto& v : series) {
    if (v) out.push_back(*v);
  }
  return out;
}

std::vector<std::pair<double, uint32_t>> present_values_with_counts(const std::vector<ValueBucket>& buckets) {
  std::vector<std::pair<double, uint32_t>> out;
  for (const auto& b : buckets) {
    if (b.value) out.emplace_back(*b.value, b.count);
  }
  return out;
}

Series delta_prev_series(const Series& series) {
  Series out;
  out.reserve(series.size());
  for (size_t k = 0; k < series.size(); ++k) {
    // The first row has no predecessor and gives 0. A gap counts as 0 on both sides: 3, none, 5
    // becomes 0, -3, 5.
    out.push_back(k == 0 ? 0.0 : series[k].value_or(0.0) - series[k - 1].value_or(0.0));
  }
  return out;
}

}  // namespace tw::tools
