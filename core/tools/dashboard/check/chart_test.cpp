/*
 * Runs check_chart over chart blocks written as JSON text and compares its findings with what is
 * expected. Two helpers do the shared work: one turns a problem list into lines of path and
 * message, the other parses a block, checks it into a fresh list and returns those lines. The
 * first test takes its blocks from the examples in the block schema, the next two walk tables of
 * blocks and expected texts, and the last sets a base path. The tables compare whole texts, so a
 * reworded message, a new key in an "expected one of" list or a changed order of findings fails
 * rows here.
 */
#include "core/tools/dashboard/check/chart.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/tools/dashboard/format.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using test_support::json_of;

// Writes one "path: message" line per problem, in list order and with no newline after the last.
// An empty list gives an empty text, which is what the rows that expect no problem compare with.
std::string chart_problems_text(const DashboardProblems& problems) {
  std::string out;
  // The conditional yields a character pointer, and adding path to it is what makes the whole sum
  // a string. The newline goes in front of each problem but the first, because out is empty only
  // then.
  for (const auto& [path, message] : problems) out += (out.empty() ? "" : "\n") + path + ": " + message;
  return out;
}

// Parses the block, checks it into a new list and returns the joined lines. With the default empty
// base the paths are relative to the block, such as range.preset; a base of tiles[2].chart puts
// that text and a dot in front.
std::string chart_check_text(std::string_view block, std::string_view base = "") {
  DashboardProblems p;
  check_chart(p, json_of(block), base);
  return chart_problems_text(p);
}

// A key and its value without outer braces, so that it can be spliced into a larger object. It is
// passed to fmt::format as an argument, not as the format string, so its own braces need no
// doubling.
constexpr std::string_view kFood = R"("source": {"mode": "collection", "collection_id": "food"})";

// Ties the check to the examples in the block schema: the valid ones must give no problem, and the
// invalid ones must give exactly one, at the path the example itself names. The message texts are
// left to the tables below.
TEST(ChartCheck, TheSchemasOwnExamples) {
  const json::Value& examples = block_schema_value("examples");
  for (const json::Value& valid : examples.find("valid")->as_array()) {
    // check_chart appends and does not clear, so each example needs its own list; a shared one
    // would blame later examples for earlier findings.
    DashboardProblems p;
    check_chart(p, *valid.find("chart"), "");
    // Comparing the joined text with an empty one, not just the size with 0, prints the unexpected
    // problems next to the example's name when this fails.
    EXPECT_EQ(chart_problems_text(p), "") << valid.find("name")->as_string();
  }
  // Collects the path of each invalid example in schema order for the comparison after the loop.
  std::vector<std::string> paths;
  for (const json::Value& invalid : examples.find("invalid")->as_array()) {
    DashboardProblems p;
    check_chart(p, *invalid.find("chart"), "");
    const std::string& path = invalid.find("path")->as_string();
    paths.push_back(path);
    // ASSERT leaves the test on a mismatch, so the p[0] below is not reached with an empty list.
    // Exactly one problem is required: an example that breaks two rules at once does not fit here.
    ASSERT_EQ(p.size(), 1u) << path << "\n" << chart_problems_text(p);
    EXPECT_EQ(p[0].first, path);
  }
  // Pins which invalid examples the schema has and their order. Without this, an emptied list
  // would pass, since the loop above would have nothing to check. Adding, removing or moving an
  // invalid example in the schema means changing this list too.
  EXPECT_EQ(paths, (std::vector<std::string>{"range.preset", "measure.per", "transform.periods", "measure.formula",
                                             "series", "kind", "colour"}));
}

// Each row gives a whole block and the full text expected for it, so this covers which findings
// appear, their wording and the order in which they are appended.
TEST(ChartCheck, ProblemsInOrder) {
  // Doubled braces come out of fmt::format as single ones, and the lone pair takes kFood. The
  // result has no outer braces and no measure; the lambda below adds both.
  const std::string base = fmt::format(R"("kind": "line", {}, "granularity": "day", "range": {{"preset": "period"}})", kFood);
  const std::string sum = R"("measure": {"agg": "sum", "property_id": "kcal"})";
  // Wraps base, sum and the extra keys in one object. Base and sum alone satisfy the check, as the
  // rows with an empty expected text show, so a reported problem comes from the keys passed in
  // more.
  auto with = [&](std::string_view more) { return fmt::format("{{{}, {}, {}}}", base, sum, more); };
  // The JSON text of a block and the exact lines expected for it, empty when nothing should be
  // reported.
  struct Case {
    std::string block;
    std::string want;
  };
  // The kinds in the order the message lists them. Both a missing and an unknown kind print this
  // list, so a new chart kind is added here once for the two rows.
  const std::string kind_list =
      "stat, line, area, bar, heatmap, gauge, progress, donut, habit, ring, radar, waffle, calendar, timeline, text, "
      "divider, image, panel, container, stats, distribution, scatter";
  // For the piechart block the unknown colour key is reported before kind, and the wrong kind then
  // ends the check, so no missing source or range follows. A line chart with a value source passes
  // even with overlays set to 3, while the misspelt mode valu lets the check go on and report the
  // overlays too. Periods of 2 and 90 pass, 91 fails, and 7.0 fails although it equals 7. Five
  // overlays give the count finding and still have their entries checked one by one.
  const Case cases[] = {
      {"[1]", "chart: a list is not a chart object"},
      {R"({"kind": "piechart", "colour": "red"})",
       "colour: \"colour\" is not a chart key (expected one of v, kind, source, filters, measure, breakdown, series, "
       "goal, granularity, range, lanes, text, image, rules, overlays, bindings, body, transform, chrome, style, "
       "layout, title, skin, cells, measureX, version, id, title, deletedAt, phone, tileId, tileDeletedAt, tileChrome, "
       "grid24, auto)\nkind: \"piechart\" is not a chart kind (expected one of " + kind_list + ")"},
      {"{}", "kind: chart kind is missing (expected one of " + kind_list + ")"},
      {R"({"kind": "divider", "style": 3, "rules": {}})", "style: 3 is not an object\nrules: an object is not a list"},
      {R"({"kind": "stat"})",
       "source: source is missing (expected {\"mode\": \"collection\", \"collection_id\": \"...\"})\n"
       "measure: measure is missing (expected {\"agg\": \"count\"} or {\"agg\": \"sum\", \"property_id\": \"...\"})\n"
       "granularity: granularity is missing (expected day, week or month)\n"
       "range: range is missing (expected {\"preset\": \"period\"} or a preset with follow)"},
      {R"({"kind": "stats", "cells": [{"source": {"mode": "all"}, "measure": {"agg": "count"}}, {"source": {"mode": "all"}, "measure": {"agg": "count"}}]})",
       ""},
      {R"({"kind": "stats", "cells": [{"source": {"mode": "all"}, "measure": {"agg": "count"}}, {"source": {"mode": "all"}}]})",
       "measure: measure is missing (expected {\"agg\": \"count\"} or {\"agg\": \"sum\", \"property_id\": \"...\"})"},
      {R"({"kind": "stats", "cells": []})",
       "cells: cells is empty (1 or more stat cells)\n"
       "source: source is missing (expected {\"mode\": \"collection\", \"collection_id\": \"...\"})\n"
       "measure: measure is missing (expected {\"agg\": \"count\"} or {\"agg\": \"sum\", \"property_id\": \"...\"})"},
      {R"({"kind": "stat", "cells": 3, "source": {"mode": "all"}, "measure": {"agg": "count"}, "granularity": "day", "range": {"preset": "today"}})",
       "cells: 3 is not a list of stat cells"},
      {R"({"kind": "line", "source": {"mode": "value", "property_id": "p"}, "overlays": 3})", ""},
      {R"({"kind": "line", "source": {"mode": "valu"}, "overlays": 3})",
       "source.mode: \"valu\" is not a source mode (expected one of collection, collections, tag, all, value, property, "
       "properties, children)\n"
       "measure: measure is missing (expected {\"agg\": \"count\"} or {\"agg\": \"sum\", \"property_id\": \"...\"})\n"
       "granularity: granularity is missing (expected day, week or month)\n"
       "range: range is missing (expected {\"preset\": \"period\"} or a preset with follow)\n"
       "overlays: 3 is not a list of overlays"},
      {with(R"("series": [{"property_id": "a"}])"),
       "series[0].agg: series agg is missing (expected one of sum, average, min, max)"},
      {with(R"("series": [{"expr": "  ", "agg": "sum"}, {"expr": "x", "property_id": "a", "agg": "sum"}, {"agg": "sum", "scale": 0}, {"agg": "sum", "property_id": "a", "scale": 1e-9}])"),
       "series[0].expr: \"  \" is not an expression\n"
       "series[1].expr: name property_id or expr, not both\n"
       "series[2].property_id: the id is missing\n"
       "series[2].scale: 0 is out of range (expected 0.0000000000000002220446049250313 to 1000000)"},
      {with(R"("series": [{"property_id": "a", "agg": "sum"}, {"property_id": "a", "agg": "sum"}, {"property_id": "a", "agg": "sum"}, {"property_id": "a", "agg": "sum"}, {"property_id": "a", "agg": "sum"}, {"property_id": "a", "agg": "sum"}, {"property_id": "a", "agg": "sum"}, {"property_id": "a", "agg": "sum"}, {"property_id": "a", "agg": "sum"}])"),
       "series: 9 series (at most 8)"},
      {with(R"("breakdown": {"by": "series"})"),
       "series: a breakdown by series needs a series list (one slice per series)"},
      {with(R"("breakdown": {"by": "property"})"), "breakdown.property_id: the id is missing"},
      {with(R"("transform": {"kind": "moving_average", "periods": 7.0})"),
       "transform.periods: 7.0 is not a number of periods (2 to 90)"},
      {with(R"("transform": {"kind": "moving_average", "periods": 2})"), ""},
      {with(R"("transform": {"kind": "moving_average", "periods": 90})"), ""},
      {with(R"("transform": {"kind": "moving_average", "periods": 91})"),
       "transform.periods: 91 is not a number of periods (2 to 90)"},
      {with(R"("transform": {"kind": "moving_average"})"),
       "transform.periods: nothing is not a number of periods (2 to 90)"},
      {with(R"("transform": {"kind": "share", "periods": 3})"), "transform.periods: periods is only for a moving_average"},
      {with(R"("transform": {"kind": "spread", "periods": 3})"),
       "transform.kind: \"spread\" is not a transform (expected one of none, delta_prev, cumulative, vs_average, share, "
       "moving_average)"},
      {with(R"("transform": "moving_average")"),
       "transform: a moving average needs its periods: {\"kind\": \"moving_average\", \"periods\": 7}"},
      {with(R"("transform": "share")"), ""},
      {with(R"("transform": "spread")"),
       "transform: \"spread\" is not a transform (expected one of none, delta_prev, cumulative, vs_average, share, "
       "moving_average)"},
      {with(R"("transform": 3)"),
       "transform: 3 is not a transform (expected one of none, delta_prev, cumulative, vs_average, share, "
       "moving_average)"},
      {with(R"("overlays": [{"kind": "goal"}, {"kind": "goal"}, {"kind": "median", "empty": "zero"}, {"kind": "average", "empty": "all"}, {"kind": "max"}])"),
       "overlays: 5 overlays (at most 4)\n"
       "overlays[1].kind: \"goal\" is repeated (each overlay at most once)\n"
       "overlays[2].empty: empty is only for the average overlay\n"
       "overlays[3].empty: \"all\" is not an empty mode (expected one of skip, zero)"},
      {with(R"("goal": {"target": 0, "per": "day"})"),
       "goal.target: 0 is out of range (expected 0.0000000000000002220446049250313 to 1000000000)"},
      {with(R"("goal": {"per": "day"})"), "goal.target: nothing is not a number"},
      {with(R"("goal": {"target": 2000})"), "goal.per: goal period is missing (expected one of day, week, month)"},
      {with(R"("goal": {"target": {"entry": "e1", "property": "p1"}, "per": "week"})"), ""},
      {with(R"("goal": {"target": {"entry": 3, "unit": "kg"}, "per": "week", "x": 1})"),
       "goal.x: \"x\" is not a goal key (expected one of target, per)\n"
       "goal.target.unit: \"unit\" is not a target key (expected one of entry, property)\n"
       "goal.target.entry: 3 is not an id (expected a non-empty string)\n"
       "goal.target.property: the id is missing"},
  };
  // The rows have no names, so the block itself is printed on a mismatch. EXPECT keeps the loop
  // going, and one changed message shows up in each row it touches.
  for (const Case& c : cases) EXPECT_EQ(chart_check_text(c.block), c.want) << c.block;
}

// Covers the nested objects of a data chart. The blocks differ only in source, measure, range and
// filters, so the expected paths begin with one of those four keys.
TEST(ChartCheck, SourcesFiltersMeasuresAndRanges) {
  // Builds a bar chart by week around the given parts. The default range and the empty filter list
  // cause no finding, so a row spells them out only when it tests them; a row with filters has to
  // repeat the range because it comes first.
  auto chart = [](std::string_view source, std::string_view measure, std::string_view range = R"({"preset": "period"})",
                  std::string_view filters = "[]") {
    return fmt::format(R"({{"kind": "bar", "source": {}, "measure": {}, "granularity": "week", "range": {}, "filters": {}}})",
                       source, measure, range, filters);
  };
  // A complete source object, unlike kFood, which also carries the "source" key.
  const std::string food = R"({"mode": "collection", "collection_id": "food"})";
  const std::string count = R"({"agg": "count"})";
  std::string ids24 = "[";
  // Appends "c0" to "c23", with a comma before each id but the first. The list stays open here
  // because the longer one is made from it.
  for (int i = 0; i < 24; ++i) ids24 += (i ? ",\"c" : "\"c") + std::to_string(i) + "\"";
  // Must come before ids24 is closed: it takes the 24 open ids, adds "x" as the 25th and closes
  // its own copy. 24 ids are the most a source takes, so one list passes and the other is refused.
  const std::string ids25 = ids24 + ",\"x\"]";
  ids24 += "]";
  std::string filters17 = "[";
  // The conditional is wrapped in std::string because two character pointers cannot be added. The
  // 17 filters are each valid, so the one finding is their number, one over the limit of 16.
  for (int i = 0; i < 17; ++i) filters17 += std::string(i ? "," : "") + R"({"property_id": "p", "op": "is_set"})";
  filters17 += "]";
  // Exactly at the limit of 200 characters for an expression, so this one has to pass.
  const std::string expr200(200, 'e');
  std::string expr201;
  // 201 characters, one over the limit, and more than one byte each in UTF-8. The problem quotes
  // the value in full, so the expected message is built from this same string.
  for (int i = 0; i < 201; ++i) expr201 += "é";
  struct Case {
    std::string block;
    std::string want;
  };
  // Keys are accepted in both spellings, collection_id and collectionId, but problems use the
  // first. Which keys are allowed depends on the mode, aggregate or op: collection_id is refused
  // beside the mode tag, while an unknown mode is reported alone, without its extra key. A blank
  // expr is refused for sum, yet an empty one passes for average_per_period. A follow of null
  // counts as a wrong value and not as an absent key. The formula error counts positions from 1.
  const Case cases[] = {
      {chart(R"({"mode": "collections", "collection_ids": []})", count),
       "source.collection_ids: collection_ids must be a list of 1 to 24 ids"},
      {chart(fmt::format(R"({{"mode": "collections", "collection_ids": {}}})", ids25), count),
       "source.collection_ids: collection_ids must be a list of 1 to 24 ids"},
      {chart(fmt::format(R"({{"mode": "collections", "collectionIds": {}}})", ids24), count), ""},
      {chart(R"({"mode": "collections", "collection_ids": ["a", 5]})", count),
       "source.collection_ids[1]: 5 is not an id (expected a non-empty string)"},
      {chart(R"({"mode": "colection", "extra": 1})", count),
       "source.mode: \"colection\" is not a source mode (expected one of collection, collections, tag, all, value, "
       "property, properties, children)"},
      {chart(R"({"mode": "collection"})", count), "source.collection_id: the id is missing"},
      {chart(R"({"mode": "collection", "collectionId": "food"})", count), ""},
      {chart(R"({"mode": "tag", "tag_id": "t", "collection_id": "c"})", count),
       "source.collection_id: \"collection_id\" is not a source key (expected one of mode, tag_id)"},
      {chart(food, count, R"({"preset": "period"})", R"([{"op": "is_set"}])"), "filters[0].property_id: the id is missing"},
      {chart(food, count, R"({"preset": "period"})", R"([{"property_id": "p", "op": "eq", "value": "3"}])"),
       "filters[0].value: \"3\" is not a number"},
      {chart(food, count, R"({"preset": "period"})", R"([{"property_id": "p", "op": "eq", "value": -1e300}])"), ""},
      {chart(food, count, R"({"preset": "period"})", R"([{"property_id": "p", "op": "lt"}])"),
       "filters[0].value: nothing is not a number"},
      {chart(food, count, R"({"preset": "period"})", R"([{"property_id": "p", "op": "text_eq", "values": ["a", 1]}])"),
       "filters[0].values: text_eq needs values, a non-empty list of texts"},
      {chart(food, count, R"({"preset": "period"})", R"([{"property_id": "p", "op": "text_eq", "values": ["a"]}])"), ""},
      {chart(food, count, R"({"preset": "period"})", R"([{"property_id": "p", "op": "any_of", "tagIds": []}])"),
       "filters[0].tag_ids: any_of needs tag_ids, a non-empty list of tag ids"},
      {chart(food, count, R"({"preset": "period"})", R"([{"property_id": "p", "op": "is_set", "value": 1}, 3, {"property_id": "p", "op": "near"}])"),
       "filters[0].value: \"value\" is not a filter key (expected one of property_id, op)\n"
       "filters[1]: 3 is not a filter object\n"
       "filters[2].op: \"near\" is not a filter op (expected one of any_of, eq, gt, gte, lt, lte, text_eq, is_set, "
       "not_set)"},
      {chart(food, count, R"({"preset": "period"})", filters17), "filters: 17 filters (at most 16)"},
      {chart(food, count, R"({"preset": "period"})", "{}"), "filters: an object is not a list of filters"},
      {chart(food, R"({"agg": "sum"})"), "measure.property_id: the id is missing"},
      {chart(food, R"({"agg": "sum", "expr": "   "})"),
       "measure.expr: \"   \" is not an expression (a text of at most 200 characters)"},
      {chart(food, fmt::format(R"({{"agg": "max", "expr": "{}"}})", expr200)), ""},
      {chart(food, fmt::format(R"({{"agg": "max", "expr": "{}"}})", expr201)),
       "measure.expr: \"" + expr201 + "\" is not an expression (a text of at most 200 characters)"},
      {chart(food, R"({"agg": "sum", "property_id": "p", "expr": "x"})"), "measure.expr: name property_id or expr, not both"},
      {chart(food, R"({"agg": "sum", "propertyId": "p", "property_ids": [], "key": 3})"),
       "measure.property_ids: property_ids maps a collection id to its property id"},
      {chart(food, R"({"agg": "count", "property_id": "p"})"),
       "measure.property_id: \"property_id\" is not a count measure key (expected one of agg)"},
      {chart(food, R"({"agg": "streak", "per": "day"})"),
       "measure.per: \"per\" is not a streak measure key (expected one of agg)"},
      {chart(food, R"({"agg": "average_per_period", "per": "fortnight", "empty": "none"})"),
       "measure.per: \"fortnight\" is not a period (expected one of day, week, month)\n"
       "measure.empty: \"none\" is not an empty mode (expected one of skip, zero)"},
      {chart(food, R"({"agg": "average_per_period", "property_id": "p", "expr": "x"})"),
       "measure.expr: name property_id or expr, not both"},
      {chart(food, R"({"agg": "average_per_period", "expr": ""})"), ""},
      {chart(food, R"({"agg": "formula"})"), "measure.formula: nothing is not a formula text"},
      {chart(food, R"j({"agg": "formula", "formula": "Sum(prop('x'))"})j"),
       "measure.formula: the formula cannot be read: \"Sum\" at 1 is not a total (use sum, average, min, max or count)"},
      {chart(food, R"({"agg": "total"})"),
       "measure.agg: \"total\" is not a measure (expected one of count, sum, average, min, max, streak, "
       "longest_streak, total_days, average_per_period, formula)"},
      {chart(food, count, R"({"preset": "last_7d", "follow": "yes"})"), "range.follow: \"yes\" is not true or false"},
      {chart(food, count, R"({"preset": "last_7d", "follow": null})"), "range.follow: null is not true or false"},
      {chart(food, count, R"({"follow": true, "window": 3})"),
       "range.window: \"window\" is not a range key (expected one of preset, follow)\n"
       "range.preset: range preset is missing (expected one of today, this_week, this_month, last_7d, last_30d, "
       "last_90d, last_6mo, last_12mo, period)"},
  };
  // Uses the default empty base, so the expected paths start at the block's own keys.
  for (const Case& c : cases) EXPECT_EQ(chart_check_text(c.block), c.want) << c.block;
}

// Covers both ways a base is used: as the whole path when the block is no object, and as a prefix
// joined with a dot to the path of a finding inside it.
TEST(ChartCheck, ABasePathPrefixesEveryProblem) {
  EXPECT_EQ(chart_check_text("3", "tiles[1].chart"), "tiles[1].chart: 3 is not a chart object");
  // The block is valid except for the preset soon, so range.preset is the single finding, and it
  // comes out as tiles[2].chart.range.preset.
  EXPECT_EQ(chart_check_text(fmt::format(R"({{"kind": "bar", {}, "measure": {{"agg": "count"}}, "granularity": "day", "range": {{"preset": "soon"}}}})", kFood),
                       "tiles[2].chart"),
            "tiles[2].chart.range.preset: \"soon\" is not a range preset (expected one of today, this_week, this_month, "
            "last_7d, last_30d, last_90d, last_6mo, last_12mo, period)");
}

}  // namespace
}  // namespace tw::tools
