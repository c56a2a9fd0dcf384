// What a chart block reads, over which days, and toward which goal, turned into what the engine
// can answer before any number is computed: the source and its filters become collection
// references and one query filter, the range becomes the block's window and the window it is
// compared with, and the goal becomes the goal answer (its target read from an entry when the
// goal names one). Blocks reach these after the chart check, yet every reader here still
// tolerates missing or mistyped keys.
//
// Also the small operations the whole of block resolution shares: the period a block is resolved
// for, the number form of the answers, and the refusals of the tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/aggregations.h"
#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/settings/view_filter.h"
#include "core/tools/dashboard/format.h"
#include "core/tools/dashboard/period_windows.h"
#include "core/tools/lib/tool_context.h"

namespace tw::tools {

// The period one block is resolved for, as resolve_block settles it. `zone` is the tz argument
// exactly as given; the zone itself is looked up where it is used.
struct BlockPeriod {
  PeriodStep step;
  std::optional<std::string> zone;
  Day today;
  Day anchor;
};

// The collection references as written in the block (duplicates kept), each accepted by the
// collection resolver, and the filter made of the block's filters (none when no filter made a
// condition).
struct BlockSource {
  std::vector<std::string> collection_ids;
  std::optional<core::Filter> filter;
};

// The block's days, the days it is compared with, and whether it follows the dashboard period.
struct BlockRange {
  DayWindow window;
  DayWindow previous;
  bool follows = false;
};

Result<BlockSource> resolve_block_source(ToolContext& ctx, const json::Value* source, const json::Value* filters,
                                         const std::optional<std::string>& zone);
Result<BlockRange> resolve_block_range(const json::Value* range, const PeriodStep& step, Day anchor, Day today);
// {"per", "target"} and, for a target read from an entry, "from"; nothing without a goal. Never
// fails: an entry that cannot be found leaves the target null.
std::optional<json::Value> resolve_goal(ToolContext& ctx, const json::Value* goal);

// The text of "property_id" (or "propertyId"), else nothing.
std::optional<std::string> measure_property_id(const json::Value& object);
// Rounded to 6 decimal places, half away from zero; null when absent or not finite.
json::Value block_number_json(std::optional<double> number);
// The engine's function for a dashboard agg name: count, sum, average, min, max, streak and
// total_days (days); nothing for any other name.
std::optional<pure::AggKind> total_agg_kind(std::string_view agg);
// {"from": "YYYY-MM-DD", "to": "YYYY-MM-DD"}.
json::Value window_json(const DayWindow& window);
// The middle of a sorted, non-empty list (the mean of the two middle values for an even count).
double sorted_median(const std::vector<double>& sorted);
// The first tile with a block whose top-level "id" is exactly the text.
std::optional<size_t> find_tile_by_chart_id(const std::vector<GridTile>& tiles, std::string_view id);
// {"id", "name"}.
json::Value id_name_json(std::string_view id, std::string_view name);

// "The dashboard has no block {block} ({n} tiles)." with the block argument in JSON form.
EngineError no_such_block_error(const json::Value& block, size_t tiles);
// "Tile {i} holds no block (plain markdown)."
EngineError tile_without_block_error(size_t index);
// “"{step}" is not a step.”
EngineError not_a_step_error(std::string_view step);
// "The formula cannot be read: {message}."
EngineError unreadable_formula_error(std::string_view message);

}  // namespace tw::tools
