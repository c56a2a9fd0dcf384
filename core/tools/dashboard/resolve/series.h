// The last steps of a chart block's evaluation: the numbers of each of its series, the slices of
// a breakdown by series, the goal answer and the overlay lines over the shown buckets; and the
// form of one bucket in every answer.
#pragma once

#include <optional>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tools/dashboard/resolve/block_source.h"
#include "core/tools/lists/number_series.h"

namespace tw::tools {

// {"day", "entries", "value"}; with replacement values, "value" is the replacement at the
// bucket's position and "raw" its own value.
json::Value bucket_item_json(const DayBucket& bucket, const Series* replacement, size_t position);

// What the series steps need of the evaluation so far.
struct ChartState {
  const BlockSource* source = nullptr;
  DayWindow window;
  BucketSize granularity = BucketSize::Day;
  std::optional<std::string> zone;
  Day today;
  const json::Value* transform = nullptr;
  const std::vector<DayBucket>* buckets = nullptr;
  const Series* shown = nullptr;
};

// Adds "series" and "slices" when the block has a series list; the first failure of a series
// ends it.
Result<void> add_series_and_slices(ToolContext& ctx, const json::Value& block, const ChartState& state,
                                   json::Value& answer);
// Adds "goal" (null without one) and, for an overlay list, "overlays". Never fails.
void add_goal_and_overlays(ToolContext& ctx, const json::Value& block, const ChartState& state, json::Value& answer);

}  // namespace tw::tools
