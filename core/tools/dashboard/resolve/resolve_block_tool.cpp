/*
 * Settles one call in a fixed order: zone and today, then the block, then step, day count and
 * anchor, and last the numbers. A chart argument is used as the block; otherwise the named
 * dashboard is read, its grid parsed and one tile moved out together with the lead block's period.
 * Arguments win over that stored period, which wins over the defaults of step "day" and anchor
 * today. The block's kind then selects a fixed note, the view resolver or the chart resolver. The
 * first failure ends the call.
 */
#include "core/tools/dashboard/resolve/resolve_block_tool.h"

#include <cmath>

#include "core/tools/dashboard/check/dashboard_tools.h"
#include "core/tools/dashboard/check/primitives.h"
#include "core/tools/dashboard/dashboard_numbers.h"
#include "core/tools/dashboard/format.h"
#include "core/tools/dashboard/resolve/block_source.h"
#include "core/tools/dashboard/resolve/chart_block.h"
#include "core/tools/dashboard/resolve/measures.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/resolve/resolvers.h"

namespace tw::tools {
namespace {

// What the block came from: a raw chart, or a tile of a dashboard entry.
struct PickedBlock {
  json::Value block;
  // Stays "chart" for a raw chart argument; the block's own "kind" key, such as "stat" or "bar",
  // is not looked at here.
  std::string kind = "chart";
  // Unset for a raw chart, so the answer's "block" then carries no index.
  std::optional<size_t> index;
  std::optional<json::Value> period;  // the lead block's "period"
  std::optional<core::EntryRef> entry;
};

// A JSON number that is a whole number of at least 0, as an index.
std::optional<uint64_t> tile_index(const json::Value& v) {
  if (v.kind() == json::Value::Kind::UInt) return v.as_uint();
  if (v.kind() == json::Value::Kind::Int && v.as_int() >= 0) return static_cast<uint64_t>(v.as_int());
  // A negative number such as -1 and a value of another kind, such as text, give no index.
  return std::nullopt;
}

Result<PickedBlock> pick_dashboard_block(ToolContext& ctx, const ToolArgs& args) {
  auto entry_text = get_string_arg(args, "entry");
  if (!entry_text) return fail(std::move(entry_text.error()));
  if (!*entry_text) {
    return fail(invalid_error("resolve_block needs a block.",
                              "Pass entry (a dashboard) and block (a tile index or chart id), or chart (a block's "
                              "JSON)."));
  }
  auto named = read_named_dashboard(ctx, args, **entry_text);
  if (!named) return fail(std::move(named.error()));
  const core::EntryView* entry = &named->entry;
  ParsedGrid grid = parse_grid(named->dashboard.text);
  PickedBlock out;
  LeadBlock lead = parse_lead_block(grid.head);
  // A lead block that does not hold a JSON value leaves the period unset and is no error here.
  if (const auto* lead_value = std::get_if<json::Value>(&lead)) {
    if (const json::Value* p = exact_key(*lead_value, "period")) out.period = *p;
  }
  const json::Value* block = json_map_get(args.args, "block");
  if (block == nullptr) {
    return fail(invalid_error("resolve_block needs block with entry.",
                              "Pass block: the 0-based tile index, or a chart id."));
  }
  std::optional<size_t> index;
  // Text is looked up as a chart id only, so "1" does not mean tile 1.
  if (block->is_string()) {
    index = find_tile_by_chart_id(grid.tiles, block->as_string());
  } else if (auto i = tile_index(*block); i && *i < grid.tiles.size()) {
    index = static_cast<size_t>(*i);
  }
  // An index out of range, an unknown id and a value of the wrong type all end in this one error.
  if (!index) return fail(no_such_block_error(*block, grid.tiles.size()));
  GridTile& tile = grid.tiles[*index];
  if (!tile.block) return fail(tile_without_block_error(*index));
  // The grid is local to this call, so the block can be moved out of it; the tile's block must not
  // be read after this.
  out.block = std::move(*tile.block);
  out.kind = tile.kind.value_or("chart");
  out.index = index;
  out.entry = entry->ref;
  return out;
}

// The window here is the one of the period, not the block's own range: a last_7d block under a day
// step still reports a single day.
json::Value period_json(const PeriodStep& step, Day anchor, const DayWindow& window) {
  json::Value out;
  out.set("anchor", pure::date_text(anchor));
  if (step.kind == PeriodStep::Kind::Custom) out.set("days", static_cast<uint64_t>(step.days));
  out.set("from", pure::date_text(window.first));
  out.set("step", std::string(period_step_name(step)));
  out.set("to", pure::date_text(window.last));
  return out;
}

json::Value block_identity_json(const PickedBlock& picked) {
  // Starts as an explicit object so that a raw chart with neither id nor title still answers {}.
  json::Value out = json::Value(json::Object{});
  if (picked.index) out.set("index", static_cast<uint64_t>(*picked.index));
  if (const json::Value* id = exact_key(picked.block, "id")) out.set("id", *id);
  if (const json::Value* title = exact_key(picked.block, "title")) out.set("title", *title);
  return out;
}

}  // namespace

ToolAnswer resolve_block_tool(ToolContext& ctx, const ToolArgs& args) {
  auto tz = get_string_arg(args, "tz");
  if (!tz) return fail(std::move(tz.error()));
  const std::optional<std::string> zone = *tz;

  auto today_text = get_string_arg(args, "today");
  if (!today_text) return fail(std::move(today_text.error()));
  Day today;
  if (*today_text) {
    auto parsed = parse_day_arg(**today_text, "today");
    if (!parsed) return fail(std::move(parsed.error()));
    today = *parsed;
  } else {
    // The current day goes through a year check too, as the window is computed from it when no
    // anchor is given.
    auto checked = check_day_years(today_in_zone(zone), "today");
    if (!checked) return fail(std::move(checked.error()));
    today = *checked;
  }

  PickedBlock picked;
  if (const json::Value* chart = json_map_get(args.args, "chart")) {
    picked.block = *chart;
  } else {
    auto from_entry = pick_dashboard_block(ctx, args);
    if (!from_entry) return fail(std::move(from_entry.error()));
    picked = std::move(*from_entry);
  }

  // Points into picked, which must stay unchanged while the period is being settled.
  const json::Value* lead_period = picked.period ? &*picked.period : nullptr;
  auto step_arg = get_string_arg(args, "step");
  if (!step_arg) return fail(std::move(step_arg.error()));
  std::string step_text = "day";
  if (*step_arg) {
    step_text = **step_arg;
  } else if (const json::Value* s = lead_period ? exact_key(*lead_period, "step") : nullptr; s && s->is_string()) {
    step_text = s->as_string();
  }
  auto days_arg = get_whole_number_arg(args, "days");
  if (!days_arg) return fail(std::move(days_arg.error()));
  std::optional<uint32_t> days = *days_arg;
  if (!days && lead_period != nullptr) {
    if (const json::Value* d = exact_key(*lead_period, "days"); d != nullptr) {
      // The cap is applied in 64 bits before the narrowing cast, so a huge stored count cannot
      // wrap to a small one. A stored 1000 becomes kMostCustomDays.
      if (auto n = tile_index(*d)) days = static_cast<uint32_t>(std::min<uint64_t>(*n, kMostCustomDays));
    }
  }
  auto step = parse_period_step(step_text, days);
  if (!step) return fail(not_a_step_error(step_text));

  auto anchor_text = get_string_arg(args, "anchor");
  if (!anchor_text) return fail(std::move(anchor_text.error()));
  Day anchor = today;
  const json::Value* start = lead_period ? exact_key(*lead_period, "start") : nullptr;
  if (*anchor_text) {
    auto parsed = parse_day_arg(**anchor_text, "anchor");
    if (!parsed) return fail(std::move(parsed.error()));
    anchor = *parsed;
  } else if (start != nullptr && start->is_string() && start->as_string() == "entry_date" && picked.entry) {
    // An all-day date is read in UTC so that the caller's zone cannot shift it: midnight UTC on 1
    // March is still 28 February in a zone west of it.
    const std::optional<std::string> entry_zone = picked.entry->all_day ? std::optional<std::string>("UTC") : zone;
    auto checked = check_day_years(day_of_ms(picked.entry->date_start, entry_zone), "the dashboard entry's date");
    if (!checked) return fail(std::move(checked.error()));
    anchor = *checked;
  }

  // An anchor within the allowed years can still have a window that leaves them: 366 custom days
  // ending on 1900-01-01 would begin in 1899.
  auto window = check_window_years(period_window(*step, anchor));
  if (!window) return fail(std::move(window.error()));

  const BlockPeriod period{.step = *step, .zone = zone, .today = today, .anchor = anchor};
  Result<json::Value> answer;
  // The entry that the tile names is not looked up, so this branch cannot fail.
  if (picked.kind == "entry") {
    json::Value note;
    note.set("kind", "entry");
    note.set("note", "An entry block shows one entry; it has no numbers.");
    answer = std::move(note);
  } else if (picked.kind == "view") {
    answer = resolve_view_block(ctx, picked.block, period);
  } else {
    answer = resolve_chart_block(ctx, picked.block, period);
  }
  if (!answer) return fail(std::move(answer.error()));
  // The shared keys go in last, after the resolver has built its answer.
  if (answer->is_object()) {
    answer->set("block", block_identity_json(picked));
    answer->set("period", period_json(*step, anchor, *window));
    answer->set("today", pure::date_text(today));
  }
  return answer;
}

}  // namespace tw::tools
