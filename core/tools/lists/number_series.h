// The tag options of a tags property as describe_collection lists them, and the small operations
// on number series that the averages per period, trends and dashboard charts share. All take
// their input by reference, keep its order and never fail. A missing value turned into a plain
// number counts as 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/core-pure/formula/civil_time.h"
#include "core/json/value.h"

namespace tw::tools {

// One row of a tags property's tag counts; the id "@none" counts the entries without a tag.
struct TagCount {
  std::string id;
  std::string name;
  uint64_t entries = 0;
};

// {"entries", "id", "name"} per row, without the "@none" row.
json::Array tag_option_items(const std::vector<TagCount>& rows);

struct DayBucket {
  std::optional<double> value;
  pure::CivilDate day;
  uint32_t count = 0;
  bool operator==(const DayBucket&) const = default;
};

struct ValueBucket {
  std::optional<double> value;
  uint32_t count = 0;
};

using Series = std::vector<std::optional<double>>;

// The buckets whose effective day (the later of their day and the floor) lies in [first, end).
std::vector<DayBucket> days_in_window(const std::vector<DayBucket>& buckets, pure::CivilDate floor,
                                      pure::CivilDate first, std::optional<pure::CivilDate> end);

// With `by_day`: the buckets whose effective day is not after the bound; otherwise the buckets
// with a count. Their values in order.
std::vector<double> window_values(const std::vector<DayBucket>& buckets, bool by_day, pure::CivilDate floor,
                                  pure::CivilDate bound);

enum class BucketSize : uint8_t { Day, Week, Month };

struct BucketMean {
  std::optional<double> mean;
  pure::CivilDate first;
  uint32_t count = 0;
  bool operator==(const BucketMean&) const = default;
};

// Per bucket starting at each first day: the mean of the window values of its per-period totals
// and the count of every total in it.
std::vector<BucketMean> bucket_means(const std::vector<pure::CivilDate>& firsts, BucketSize size,
                                     const std::vector<DayBucket>& totals, pure::CivilDate floor,
                                     pure::CivilDate bound, bool by_day);

// The values of rows [begin, end), skipping rows without a count when `counted_only`.
std::vector<double> row_values(const Series& series, const std::vector<uint32_t>& counts, size_t begin, size_t end,
                               bool counted_only);
std::vector<double> present_values(const Series& series);
std::vector<std::pair<double, uint32_t>> present_values_with_counts(const std::vector<ValueBucket>& buckets);
// 0, then each value minus the one before it.
Series delta_prev_series(const Series& series);

}  // namespace tw::tools
