/*
 * Turns the JSON parts of a dashboard block into what is needed to compute it: the source and its
 * filters become collection ids and a parsed filter, the range becomes a window with an earlier
 * one to compare against, and the goal becomes a plain target number. Source and range stop at
 * their first failure and return it as an error, while filters that cannot be read are skipped and
 * a goal that cannot be looked up gives a null number. The remaining functions shape numbers,
 * windows and errors for the answers.
 */
#include "core/tools/dashboard/resolve/block_source.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/json/write.h"
#include "core/tools/dashboard/check/primitives.h"
#include "core/tools/lib/tool_error.h"
#include "core/tools/read/read_answers.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/values/conditions.h"

namespace tw::tools {
namespace {

json::Value copy_or_null(const json::Value* v) { return v ? *v : json::Value(); }

// The where-condition one block filter stands for; nothing for a filter that is skipped.
std::optional<json::Value> filter_condition(const json::Value& filter) {
  const json::Value* property = lookup_key(filter, "property_id");
  const json::Value* op = exact_key(filter, "op");
  // A filter without a text property and a text op is skipped, not reported.
  if (property == nullptr || !property->is_string() || op == nullptr || !op->is_string()) return std::nullopt;
  const std::string& name = op->as_string();
  json::Value out;
  out.set("property", property->as_string());
  if (name == "eq" || name == "gt" || name == "gte" || name == "lt" || name == "lte") {
    out.set("op", name);
    // A missing value is passed on as null, so the condition still reaches parse_where_arg.
    out.set("value", copy_or_null(exact_key(filter, "value")));
  } else if (name == "any_of") {
    // Blocks and where-conditions use different names for the same test, here "any_of" and
    // "anyOf". Missing tags become an empty list.
    out.set("op", "anyOf");
    const json::Value* tags = lookup_key(filter, "tag_ids");
    out.set("value", tags ? *tags : json::Value(json::Array{}));
  } else if (name == "is_set") {
    out.set("op", "notEmpty");
  } else if (name == "not_set") {
    out.set("op", "empty");
  } else if (name == "text_eq") {
    // Becomes an "or" group with one "eq" rule per value: values ["a", "b"] match a property equal
    // to "a" or to "b". The group replaces the flat condition built above, hence the separate
    // return. Without a list of values the group is still made, with no rules.
    json::Array rules;
    const json::Value* values = exact_key(filter, "values");
    if (values != nullptr && values->is_array()) {
      for (const json::Value& v : values->as_array()) {
        json::Value rule;
        rule.set("property", property->as_string());
        rule.set("op", "eq");
        rule.set("value", v);
        rules.push_back(std::move(rule));
      }
    }
    json::Value group;
    group.set("op", "or");
    group.set("rules", std::move(rules));
    return group;
  } else {
    // An unknown op drops the whole filter, including the property already set.
    return std::nullopt;
  }
  return out;
}

// A goal target read from an entry's field: a number, or a text in decimal form.
std::optional<double> target_number(const json::Value& value) {
  if (value.is_number()) return value.as_number();
  if (value.is_string()) {
    const std::string& s = value.as_string();
    double d = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // The whole text must be used: "12 g" stops after 12 and counts as no number. The parser also
    // accepts texts such as "inf"; block_number_json later turns those into null.
    if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return d;
    return std::nullopt;
  }
  if (value.is_object()) {
    // A value can also be an object that carries its number under "num".
    if (const json::Value* num = value.find("num"); num != nullptr && num->is_number()) return num->as_number();
  }
  return std::nullopt;
}

}  // namespace

// Works in a fixed order: read the mode, collect the ids, check that each one resolves, then parse
// the filters against those collections. The filters come last because parse_where_arg needs the
// ids.
Result<BlockSource> resolve_block_source(ToolContext& ctx, const json::Value* source, const json::Value* filters,
                                         const std::optional<std::string>& zone) {
  if (source == nullptr || source->is_null()) {
    return fail(invalid_error("The block has no source.",
                              R"(Give it a source: {"mode": "collection", "collection_id": "..."}.)"));
  }
  const json::Value* mode = exact_key(*source, "mode");
  if (mode == nullptr || !mode->is_string()) {
    return fail(invalid_error("The block's source has no mode.",
                              R"(Use {"mode": "collection", "collection_id": "..."}.)"));
  }
  BlockSource out;
  if (mode->as_string() == "collection") {
    const json::Value* id = lookup_key(*source, "collection_id");
    // A missing id becomes an empty text and is left to resolve_collection below, so a missing id
    // and an unknown one are handled in the same place.
    out.collection_ids.push_back(id != nullptr && id->is_string() ? id->as_string() : std::string());
  } else if (mode->as_string() == "collections") {
    const json::Value* ids = lookup_key(*source, "collection_ids");
    if (ids != nullptr && ids->is_array()) {
      for (const json::Value& id : ids->as_array()) {
        // Entries that are not texts are dropped.
        if (id.is_string()) out.collection_ids.push_back(id.as_string());
      }
    }
  } else {
    return fail(invalid_error(fmt::format("resolve_block does not read a \"{}\" source yet.", mode->as_string()),
                              "It reads collection and collections sources; read this block in the app."));
  }
  for (const std::string& text : out.collection_ids) {
    // Only the success matters here: the resolved collection is not kept, and the ids stay as the
    // block wrote them.
    auto resolved = resolve_collection(ctx, text);
    if (!resolved) return fail(std::move(resolved.error()));
  }
  json::Array conditions;
  if (filters != nullptr && filters->is_array()) {
    for (const json::Value& f : filters->as_array()) {
      if (auto c = filter_condition(f)) conditions.push_back(std::move(*c));
    }
  }
  // Without usable conditions nothing is parsed, and the filter keeps its default state.
  if (conditions.empty()) return out;
  const json::Value where(std::move(conditions));
  auto filter = parse_where_arg(ctx, out.collection_ids, &where, std::nullopt, zone);
  if (!filter) return fail(std::move(filter.error()));
  out.filter = std::move(*filter);
  return out;
}

// Computes the block's window and the one before it. With no range, or with fields of the wrong
// type, it uses "period" without following.
Result<BlockRange> resolve_block_range(const json::Value* range, const PeriodStep& step, Day anchor, Day today) {
  std::string preset = "period";
  bool follow = false;
  if (range != nullptr) {
    if (const json::Value* p = exact_key(*range, "preset"); p != nullptr && p->is_string()) preset = p->as_string();
    if (const json::Value* f = exact_key(*range, "follow"); f != nullptr && f->is_bool()) follow = f->as_bool();
  }
  if (!is_range_preset(preset)) {
    return fail(invalid_error(fmt::format("\"{}\" is not a range preset.", preset),
                              "validate_dashboard lists the presets."));
  }
  // The period is built and checked for every preset, so an anchor outside the years fails even
  // when the range is measured from today.
  auto period = check_window_years(period_window(step, anchor));
  if (!period) return fail(std::move(period.error()));
  auto window = check_window_years(range_preset_window(preset, follow, *period, today));
  if (!window) return fail(std::move(window.error()));
  // "period" moves with the dashboard whether or not follow is set, so it counts as following. The
  // window stands in for previous until the real one is checked below.
  BlockRange out{.window = *window, .previous = *window, .follows = preset == "period" || follow};
  std::optional<DayWindow> previous;
  if (out.follows) {
    // Finds the period that holds the day before the window and applies the same preset to it.
    // With a week step and the window 2026-03-02 to 2026-03-08, that day is 2026-03-01 and the
    // previous window is 2026-02-23 to 2026-03-01.
    if (auto before = add_days(window->first, -1)) {
      if (auto earlier = period_window(step, *before)) previous = range_preset_window(preset, follow, *earlier, today);
    }
  } else {
    // A range measured from today is compared with the run of equal length just before it:
    // 2026-10-09 to 2026-10-15 is 7 days, so the previous window is 2026-10-02 to 2026-10-08.
    const int64_t n = window_day_count(*window);
    auto first = add_days(window->first, -n);
    auto last = add_days(window->first, -1);
    if (first && last) previous = DayWindow{*first, *last};
  }
  // The previous window must lie inside the years as well, and a missing one fails here too. A
  // window starting on 1900-01-01 is therefore refused, although it is itself in range.
  auto checked = check_window_years(previous);
  if (!checked) return fail(std::move(checked.error()));
  out.previous = *checked;
  return out;
}

// Gives nothing when there is no goal object or it has no target. A target that is no object is
// copied unchanged; an object names an entry and a property to read the number from, and "from"
// then records that origin.
std::optional<json::Value> resolve_goal(ToolContext& ctx, const json::Value* goal) {
  if (goal == nullptr || !goal->is_object()) return std::nullopt;
  const json::Value* target = exact_key(*goal, "target");
  if (target == nullptr) return std::nullopt;
  json::Value out;
  out.set("per", copy_or_null(exact_key(*goal, "per")));
  if (!target->is_object()) {
    out.set("target", *target);
    return out;
  }
  const json::Value* entry = exact_key(*target, "entry");
  const json::Value* property = exact_key(*target, "property");
  const std::string entry_ref = entry != nullptr && entry->is_string() ? entry->as_string() : std::string();
  const std::string property_ref = property != nullptr && property->is_string() ? property->as_string() : std::string();
  std::optional<double> number;
  // A failed lookup is not passed on: the number stays empty, so the target becomes null while
  // "from" still names what was asked for.
  if (auto found = resolve_entry(ctx, entry_ref)) {
    for (const core::FieldValue& f : found->fields) {
      if (f.property_id == property_ref) {
        number = target_number(f.value);
        break;
      }
    }
  }
  out.set("target", block_number_json(number));
  json::Value from;
  from.set("entry", entry_ref);
  from.set("property", property_ref);
  out.set("from", std::move(from));
  return out;
}

std::optional<std::string> measure_property_id(const json::Value& object) {
  const json::Value* v = lookup_key(object, "property_id");
  if (v != nullptr && v->is_string()) return v->as_string();
  return std::nullopt;
}

// Rounds to six decimals, so 0.1 + 0.2 is written as 0.3 and not with its binary remainder. A
// missing, infinite or NaN number becomes null.
json::Value block_number_json(std::optional<double> number) {
  if (!number || !std::isfinite(*number)) return json::Value();
  // Past 2^52 a double holds no fraction to round away, and scaling it could overflow.
  constexpr double kNoFraction = 4503599627370496.0;
  const double d = *number;
  if (std::fabs(d) >= kNoFraction) return number_json(d);
  const double rounded = std::round(d * 1000000.0) / 1000000.0;
  // A tiny negative such as -0.0000001 rounds to negative zero, which is replaced by plain zero.
  return number_json(rounded == 0 ? 0.0 : rounded);
}

// Exact names only. An unknown one gives nothing and leaves the error to the caller.
std::optional<pure::AggKind> total_agg_kind(std::string_view agg) {
  using K = pure::AggKind;
  if (agg == "count") return K::Count;
  if (agg == "sum") return K::Sum;
  if (agg == "average") return K::Average;
  if (agg == "min") return K::Min;
  if (agg == "max") return K::Max;
  if (agg == "streak") return K::Streak;
  if (agg == "total_days") return K::Days;
  return std::nullopt;
}

json::Value window_json(const DayWindow& window) {
  json::Value out;
  out.set("from", pure::date_text(window.first));
  out.set("to", pure::date_text(window.last));
  return out;
}

// The values must be ascending and not empty, because the even branch reads the element before the
// middle. For 1, 3, 4, 10 it averages 3 and 4 to 3.5.
double sorted_median(const std::vector<double>& sorted) {
  const size_t n = sorted.size();
  if (n % 2 == 1) return sorted[n / 2];
  return (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
}

// Gives the tile's position, not its id. Tiles without a block are passed over but still count in
// the position, and the first match wins if an id occurs twice.
std::optional<size_t> find_tile_by_chart_id(const std::vector<GridTile>& tiles, std::string_view id) {
  for (size_t i = 0; i < tiles.size(); ++i) {
    if (!tiles[i].block) continue;
    const json::Value* v = exact_key(*tiles[i].block, "id");
    if (v != nullptr && v->is_string() && v->as_string() == id) return i;
  }
  return std::nullopt;
}

json::Value id_name_json(std::string_view id, std::string_view name) {
  json::Value out;
  out.set("id", std::string(id));
  out.set("name", std::string(name));
  return out;
}

// The tile count in the message tells the reader which indexes exist: 0 up to one less than it.
EngineError no_such_block_error(const json::Value& block, size_t tiles) {
  return invalid_error(fmt::format("The dashboard has no block {} ({} tiles).", json::to_text(block), tiles),
                       "Pass a 0-based tile index or a chart id.");
}

EngineError tile_without_block_error(size_t index) {
  return invalid_error(fmt::format("Tile {} holds no block (plain markdown).", index),
                       "Pick a tile with a twk-chart or twk-view block.");
}

EngineError not_a_step_error(std::string_view step) {
  return invalid_error(fmt::format("\"{}\" is not a step.", step), "Use day, week, month or custom.");
}

// The message must come without a closing full stop, as the text adds its own.
EngineError unreadable_formula_error(std::string_view message) {
  return invalid_error(fmt::format("The formula cannot be read: {}.", message),
                       "Fix measure.formula (validate_dashboard says where).");
}

}  // namespace tw::tools
