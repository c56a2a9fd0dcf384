// The chart block check.
#include "core/tools/dashboard/check/chart.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/schema/unicode_text.h"
#include "core/tools/dashboard/check/block_parts.h"
#include "core/tools/dashboard/check/goal.h"
#include "core/tools/dashboard/format.h"

namespace tw::tools {
namespace {

// Keys whose contents are not examined in this check: only the outer shape is tested, an object
// here and a list below. A key belongs in one of these arrays when a value of the wrong shape
// should be reported without judging what is inside it.
constexpr std::string_view kObjectValuedKeys[] = {"style", "chrome", "skin", "bindings", "body",
                                                  "image", "tileChrome", "phone", "grid24"};
constexpr std::string_view kListValuedKeys[] = {"rules", "lanes"};

bool in_schema_list(std::string_view list_key, std::string_view word) {
  for (const std::string& item : schema_list(list_key)) {
    if (item == word) return true;
  }
  return false;
}

// Joins the two schema lists on the first call and keeps the result, so later calls return the
// same vector. The first list is copied because the second is appended to it, and the schema's own
// list must stay as it is.
const std::vector<std::string>& chart_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> all = schema_list("topLevelKeys");
    const std::vector<std::string>& meta = schema_list("metaKeys");
    all.insert(all.end(), meta.begin(), meta.end());
    return all;
  }();
  return keys;
}

// A stats block may leave a block-level key out when every cell (a non-empty list of objects)
// carries it.
bool every_cell_has(const json::Value* cells, std::string_view key) {
  // An empty list has to fail here: the loop below would find no cell lacking the key and would
  // excuse a block that has no source at all.
  if (cells == nullptr || !cells->is_array() || cells->as_array().empty()) return false;
  for (const json::Value& cell : cells->as_array()) {
    // Presence is enough, since check_cells judges the value itself.
    if (!cell.is_object() || cell.find(key) == nullptr) return false;
  }
  return true;
}

// A cell may leave out any of these parts without a problem here. Whether a missing source or
// measure matters depends on the block as well, so check_chart decides that through
// every_cell_has.
void check_cells(DashboardProblems& problems, const json::Value& cells, const std::string& at) {
  if (!cells.is_array()) {
    add_problem(problems, at, fmt::format("{} is not a list of stat cells", describe_value(cells)));
    return;
  }
  const json::Array& list = cells.as_array();
  if (list.empty()) add_problem(problems, at, "cells is empty (1 or more stat cells)");
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string cell_path = item_path(at, i);
    const json::Value& cell = list[i];
    // Skips only this cell, so the problems of the later ones are still collected.
    if (expect_object(problems, cell, cell_path, "a stat cell object") == nullptr) continue;
    check_known_keys(problems, cell, schema_list("cellKeys"), cell_path, "cell");
    // The returned mode is dropped: a cell's measure is checked whatever its source mode, whereas
    // at block level an entry-local mode ends the check early.
    if (const json::Value* v = lookup_key(cell, "source")) check_source(problems, *v, join_path(cell_path, "source"));
    if (const json::Value* v = lookup_key(cell, "measure")) check_measure(problems, *v, join_path(cell_path, "measure"));
    if (const json::Value* v = lookup_key(cell, "filters")) check_filters(problems, *v, join_path(cell_path, "filters"));
    if (const json::Value* v = lookup_key(cell, "goal")) check_goal(problems, *v, join_path(cell_path, "goal"));
    if (const json::Value* v = lookup_key(cell, "range")) check_range(problems, *v, join_path(cell_path, "range"));
  }
}

// Each series takes its numbers from exactly one of property_id and expr. Going over the limit
// adds a problem but the items are still checked, so one call reports everything there is to
// correct.
void check_series(DashboardProblems& problems, const json::Value& series, const std::string& at) {
  if (!series.is_array()) {
    add_problem(problems, at, fmt::format("{} is not a list of series", describe_value(series)));
    return;
  }
  const json::Array& list = series.as_array();
  if (list.size() > kMostSeries) add_problem(problems, at, fmt::format("{} series (at most {})", list.size(), kMostSeries));
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string one = item_path(at, i);
    const json::Value& s = list[i];
    if (expect_object(problems, s, one, "a series object") == nullptr) continue;
    check_known_keys(problems, s, schema_list("seriesKeys"), one, "series");
    const json::Value* property_id = lookup_key(s, "property_id");
    const json::Value* expr = lookup_key(s, "expr");
    if (expr != nullptr && property_id == nullptr) {
      if (!expr->is_string() || schema::trim_unicode_space(expr->as_string()).empty()) {
        add_problem(problems, join_path(one, "expr"), fmt::format("{} is not an expression", describe_value(*expr)));
      }
    } else if (expr != nullptr) {
      add_problem(problems, join_path(one, "expr"), "name property_id or expr, not both");
    } else {
      // Covers both a given id and the case where neither key is present, so the pointer may be
      // null.
      check_id(problems, property_id, join_path(one, "property_id"));
    }
    // The names come from propertyAggs, not from the wider list a block's measure is checked
    // against. The agg is required, while scale and goal below are looked at only when given.
    check_one_of(problems, exact_key(s, "agg"), schema_list("propertyAggs"), join_path(one, "agg"), "series agg");
    if (const json::Value* scale = exact_key(s, "scale")) {
      check_number_between(problems, scale, join_path(one, "scale"), kLeastSeriesScale, kMostSeriesScale);
    }
    if (const json::Value* goal = exact_key(s, "goal")) check_goal(problems, *goal, join_path(one, "goal"));
  }
}

// Takes the block's path rather than its own, because a breakdown by series can also cause a
// problem at the block's series key, next to the breakdown.
void check_breakdown(DashboardProblems& problems, const json::Value& breakdown, const json::Value* series,
                     std::string_view base_path) {
  const std::string at = join_path(base_path, "breakdown");
  if (expect_object(problems, breakdown, at, "a breakdown object") == nullptr) return;
  const std::optional<std::string> by =
      check_one_of(problems, exact_key(breakdown, "by"), schema_list("breakdownBys"), join_path(at, "by"), "breakdown");
  if (!by) return;
  if (*by == "property") {
    static const std::vector<std::string> keys = {"by", "property_id"};
    check_known_keys(problems, breakdown, keys, at, "breakdown");
    check_id(problems, lookup_key(breakdown, "property_id"), join_path(at, "property_id"));
    return;
  }
  static const std::vector<std::string> keys = {"by"};
  check_known_keys(problems, breakdown, keys, at, "breakdown");
  // Only asks for a non-empty list; the items are check_series's concern. If series is a text,
  // say, both functions add a problem at the same path, one about its shape and one about the
  // breakdown's need for it.
  if (*by == "series" && (series == nullptr || !series->is_array() || series->as_array().empty())) {
    add_problem(problems, join_path(base_path, "series"),
                "a breakdown by series needs a series list (one slice per series)");
  }
}

// A JSON integer written without fraction or exponent, within the moving average's bounds.
bool is_period_count(const json::Value* periods, double lowest, double highest) {
  // The kind is tested before as_uint is called. It also keeps out the text "7" and negative
  // numbers, which have another kind.
  if (periods == nullptr || periods->kind() != json::Value::Kind::UInt) return false;
  const double n = static_cast<double>(periods->as_uint());
  return lowest <= n && n <= highest;
}

// Accepts two forms: a bare name, or an object with a kind and, for the moving average alone, its
// periods. Any other JSON value is reported with the list of known names.
void check_transform(DashboardProblems& problems, const json::Value& transform, const std::string& at) {
  const std::vector<std::string>& kinds = schema_list("transforms");
  const auto not_a_transform = [&] {
    add_problem(problems, at,
                fmt::format("{} is not a transform (expected one of {})", describe_value(transform), fmt::join(kinds, ", ")));
  };
  if (transform.is_string()) {
    // Caught before the list test because a bare text has no room for the periods; the message
    // shows the object form to use instead.
    if (transform.as_string() == "moving_average") {
      add_problem(problems, at, "a moving average needs its periods: {\"kind\": \"moving_average\", \"periods\": 7}");
    } else if (!in_schema_list("transforms", transform.as_string())) {
      not_a_transform();
    }
    return;
  }
  if (!transform.is_object()) {
    not_a_transform();
    return;
  }
  check_known_keys(problems, transform, schema_list("transformKeys"), at, "transform");
  const std::optional<std::string> kind =
      check_one_of(problems, exact_key(transform, "kind"), kinds, join_path(at, "kind"), "transform");
  if (!kind) return;
  const json::Value* periods = exact_key(transform, "periods");
  if (*kind != "moving_average") {
    // Reported rather than ignored, so that nobody believes the periods had an effect on another
    // kind.
    if (periods != nullptr) add_problem(problems, join_path(at, "periods"), "periods is only for a moving_average");
    return;
  }
  // The bounds come from the schema as a pair, lowest first, and both ends are allowed. If the
  // schema gave none, both would be 0 and any count above 0 would be reported.
  const std::vector<double> bounds = schema_numbers(block_schema_value("movingAveragePeriods"));
  const double lowest = bounds.size() > 0 ? bounds[0] : 0;
  const double highest = bounds.size() > 1 ? bounds[1] : 0;
  if (!is_period_count(periods, lowest, highest)) {
    add_problem(problems, join_path(at, "periods"),
                fmt::format("{} is not a number of periods ({} to {})", describe_value_or_nothing(periods),
                            plain_number_text(lowest), plain_number_text(highest)));
  }
}

void check_overlays(DashboardProblems& problems, const json::Value& overlays, const std::string& at) {
  if (!overlays.is_array()) {
    add_problem(problems, at, fmt::format("{} is not a list of overlays", describe_value(overlays)));
    return;
  }
  const json::Array& list = overlays.as_array();
  if (list.size() > kMostOverlays) {
    add_problem(problems, at, fmt::format("{} overlays (at most {})", list.size(), kMostOverlays));
  }
  // The valid kinds met so far. An overlay with a bad kind never gets in, so two equal
  // misspellings are each reported as unknown and not as repeated.
  std::vector<std::string> met;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string one = item_path(at, i);
    const json::Value& overlay = list[i];
    if (expect_object(problems, overlay, one, "an overlay object") == nullptr) continue;
    check_known_keys(problems, overlay, schema_list("overlayKeys"), one, "overlay");
    std::optional<std::string> kind =
        check_one_of(problems, exact_key(overlay, "kind"), schema_list("overlayKinds"), join_path(one, "kind"), "overlay");
    if (!kind) continue;
    // The first use is accepted and each later one reported: average three times gives problems at
    // the second and third items.
    if (std::find(met.begin(), met.end(), *kind) != met.end()) {
      add_problem(problems, join_path(one, "kind"), fmt::format("\"{}\" is repeated (each overlay at most once)", *kind));
    }
    if (const json::Value* empty = exact_key(overlay, "empty")) {
      if (*kind != "average") {
        add_problem(problems, join_path(one, "empty"), "empty is only for the average overlay");
      } else {
        check_one_of(problems, empty, schema_list("emptyModes"), join_path(one, "empty"), "empty mode");
      }
    }
    // Has to come last in the loop, because the move empties kind and the tests above still read
    // it.
    met.push_back(std::move(*kind));
  }
}

}  // namespace

// Goes from the general to the particular: key names, kind, outer shapes, then the data parts.
// Each early return marks a point after which the remaining keys do not apply to this block or
// cannot be judged. Nothing is returned; a block without new entries in problems has passed.
void check_chart(DashboardProblems& problems, const json::Value& block, std::string_view base_path) {
  // With an empty base path the problem would have no place to point at, so "chart" is used. The
  // other paths end in a key and do not need this.
  if (expect_object(problems, block, base_path.empty() ? std::string_view("chart") : base_path, "a chart object") ==
      nullptr) {
    return;
  }
  const auto at = [&](std::string_view key) { return join_path(base_path, key); };
  check_known_keys(problems, block, chart_keys(), base_path, "chart");
  const std::optional<std::string> kind =
      check_one_of(problems, exact_key(block, "kind"), schema_list("kinds"), at("kind"), "chart kind");
  // Which parts are required depends on the kind, so without one the rest would give misleading
  // problems about missing keys.
  if (!kind) return;
  for (std::string_view key : kObjectValuedKeys) {
    const json::Value* v = exact_key(block, key);
    // A null counts as left out here, so only a value of another type is reported.
    if (v != nullptr && !v->is_null() && !v->is_object()) {
      add_problem(problems, at(key), fmt::format("{} is not an object", describe_value(*v)));
    }
  }
  for (std::string_view key : kListValuedKeys) {
    const json::Value* v = exact_key(block, key);
    if (v != nullptr && !v->is_null() && !v->is_array()) {
      add_problem(problems, at(key), fmt::format("{} is not a list", describe_value(*v)));
    }
  }
  // These kinds draw no data, so a missing source or measure is no problem for them. The shape
  // loops come before this return because those keys are checked for every kind.
  if (in_schema_list("noDataKinds", *kind)) return;

  const json::Value* source = lookup_key(block, "source");
  bool entry_local = false;
  if (source != nullptr) {
    const std::optional<std::string> mode = check_source(problems, *source, at("source"));
    // Stays false when the mode itself failed, so such a block still has its measure, range and
    // the rest checked.
    entry_local = mode && in_schema_list("entryLocalSourceModes", *mode);
  }
  const json::Value* cells = lookup_key(block, "cells");
  // Cells are checked on any kind that gets this far, although only a stats block can use them to
  // stand in for its own keys.
  if (cells != nullptr) check_cells(problems, *cells, at("cells"));
  const bool stats = *kind == "stats";
  // In a stats block with two cells where just one has a source, the other has nothing to fall
  // back on, so the problem is put on the block's source.
  if (source == nullptr && !(stats && every_cell_has(cells, "source"))) {
    add_problem(problems, at("source"),
                "source is missing (expected {\"mode\": \"collection\", \"collection_id\": \"...\"})");
  }
  // Placed before the entry-local return, so filters are checked for those blocks too.
  if (const json::Value* filters = lookup_key(block, "filters")) check_filters(problems, *filters, at("filters"));
  // An entry-local block draws its entry's own values; what it computes is the drawing side's.
  if (entry_local) return;

  if (const json::Value* measure = lookup_key(block, "measure")) {
    check_measure(problems, *measure, at("measure"));
  } else if (!(stats && every_cell_has(cells, "measure"))) {
    add_problem(problems, at("measure"),
                "measure is missing (expected {\"agg\": \"count\"} or {\"agg\": \"sum\", \"property_id\": \"...\"})");
  }
  if (const json::Value* measure_x = lookup_key(block, "measureX")) check_measure(problems, *measure_x, at("measureX"));
  // A stats block may leave out granularity, and range below, without its cells having to supply
  // them; other kinds need both.
  if (const json::Value* granularity = lookup_key(block, "granularity")) {
    check_one_of(problems, granularity, schema_list("granularities"), at("granularity"), "granularity");
  } else if (!stats) {
    add_problem(problems, at("granularity"), "granularity is missing (expected day, week or month)");
  }
  if (const json::Value* range = lookup_key(block, "range")) {
    check_range(problems, *range, at("range"));
  } else if (!stats) {
    add_problem(problems, at("range"), "range is missing (expected {\"preset\": \"period\"} or a preset with follow)");
  }
  // Kept in a variable because check_breakdown needs it as well, and it may be null there.
  const json::Value* series = lookup_key(block, "series");
  if (series != nullptr) check_series(problems, *series, at("series"));
  if (const json::Value* breakdown = lookup_key(block, "breakdown")) check_breakdown(problems, *breakdown, series, base_path);
  if (const json::Value* goal = lookup_key(block, "goal")) check_goal(problems, *goal, at("goal"));
  if (const json::Value* transform = lookup_key(block, "transform")) check_transform(problems, *transform, at("transform"));
  if (const json::Value* overlays = lookup_key(block, "overlays")) check_overlays(problems, *overlays, at("overlays"));
}

}  // namespace tw::tools
