// A block's measure read for resolution, its value bucket by bucket over a window, and the
// answer of a view tile. Measures that resolution does not compute (per-entry expressions,
// longest streaks, unknown aggs) are refused here with a message for the AI, before any query.
// Everything only reads; numbers come from the engine's aggregate and trend queries.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/core-pure/aggregations.h"
#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tools/dashboard/dashboard_numbers.h"
#include "core/tools/dashboard/formula.h"
#include "core/tools/dashboard/resolve/block_source.h"
#include "core/tools/lib/tool_context.h"

namespace tw::tools {

// An engine aggregate of one property (or a count), with per-collection properties as written.
struct PlainMeasure {
  pure::AggKind agg = pure::AggKind::Count;
  std::optional<std::string> property_id;
  std::optional<json::Value> property_ids;
};
// The mean of per-period totals.
struct PerPeriodMeasure {
  std::optional<std::string> property_id;
  BucketSize per = BucketSize::Day;
  bool empty_zero = false;
};
// Arithmetic over totals.
struct FormulaMeasure {
  MeasureFormula formula;
};
using MeasureSpec = std::variant<PlainMeasure, PerPeriodMeasure, FormulaMeasure>;

Result<MeasureSpec> read_measure(const json::Value& measure);

// The property a plain measure reads in one collection: its entry in property_ids when that is a
// text there, else property_id.
std::optional<std::string> plain_property_for(const PlainMeasure& m, std::string_view collection);

// One item per collection reference of the source, in order, each with the property given
// (plain_source_items: the plain measure's property for that collection).
std::vector<MeasureItem> source_items(const BlockSource& source, const std::optional<std::string>& property);
std::vector<MeasureItem> plain_source_items(const BlockSource& source, const PlainMeasure& m);

// One DayBucket per bucket start of the granularity over the window, in order.
Result<std::vector<DayBucket>> measure_series(ToolContext& ctx, const BlockSource& source, const MeasureSpec& measure,
                                              BucketSize granularity, const DayWindow& window,
                                              const std::optional<std::string>& zone, Day today);

// {"collection", "collection_id", "count", "follows", "kind": "view", "view", "window"}.
Result<json::Value> resolve_view_block(ToolContext& ctx, const json::Value& block, const BlockPeriod& period);

}  // namespace tw::tools
