/*
 * Checks whole Dashboard texts directly, without an account or a tool call. Most cases are rows in
 * a table: a text and the problems it must give, flattened to one string with a "path: message"
 * line for each. Comparing that string fixes the number, order and wording of the problems at
 * once, and an empty string means that the text passes. The last test feeds very large or
 * malformed texts and expects ordinary problems back.
 */
#include "core/tools/dashboard/check/document.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tw::tools {
namespace {

std::string document_check_text(std::string_view text) {
  std::string out;
  for (const auto& [path, message] : check_dashboard_text(text)) out += (out.empty() ? "" : "\n") + path + ": " + message;
  return out;
}

// The block follows a heading, so these cases also show that a lead block need not open the text.
std::string lead_block_text(std::string_view body) { return fmt::format("# Plan\n```twk-dashboard\n{}\n```\n", body); }

TEST(DashboardDocumentCheck, LeadBlocks) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The first two rows have no lead block, which is allowed. The version rows show that only the
  // number 1 written as a whole passes: 1.0, "1" and null are each reported with the value as
  // written. In the days rows, 1 falls just below the range and 366 is its upper end. Rows with
  // two problems show that checking goes on after the first, with unknown keys reported before bad
  // values. The last two are blocks that cannot be read, so the problem sits at "lead" itself.
  const Case cases[] = {
      {"", ""},
      {"just text", ""},
      {lead_block_text(R"({"version": 1})"), ""},
      {lead_block_text(R"({"version": 2})"), "lead.version: 2 is not a version this app reads (expected 1)"},
      {lead_block_text(R"({"version": 1.0})"), "lead.version: 1.0 is not a version this app reads (expected 1)"},
      {lead_block_text(R"({"version": "1"})"), "lead.version: \"1\" is not a version this app reads (expected 1)"},
      {lead_block_text(R"({"version": null})"), "lead.version: null is not a version this app reads (expected 1)"},
      {lead_block_text(R"({"versions": 1, "period": 3})"),
       "lead.versions: \"versions\" is not a twk-dashboard key (expected one of version, period)\n"
       "lead.period: 3 is not an object"},
      {lead_block_text(R"({"period": {"step": "custom"}})"), "lead.period.days: a custom period needs days (2 to 366)"},
      {lead_block_text(R"({"period": {"step": "custom", "days": 1}})"), "lead.period.days: 1 is not a number of days (2 to 366)"},
      {lead_block_text(R"({"period": {"step": "custom", "days": 7.0}})"), "lead.period.days: 7.0 is not a number of days (2 to 366)"},
      {lead_block_text(R"({"period": {"step": "custom", "days": 366}})"), ""},
      {lead_block_text(R"({"period": {"days": 7}})"), "lead.period.days: days is only for step \"custom\""},
      {lead_block_text(R"({"period": {"step": "weekly", "days": 7}})"),
       "lead.period.step: \"weekly\" is not a period step (expected one of day, week, month, custom)\n"
       "lead.period.days: days is only for step \"custom\""},
      {lead_block_text(R"({"period": {"start": "entry_date", "step": "week"}})"), ""},
      {lead_block_text(R"({"period": {"start": "yesterday", "end": 1}})"),
       "lead.period.end: \"end\" is not a period key (expected one of step, days, start)\n"
       "lead.period.start: \"yesterday\" is not a period start (expected one of today, entry_date)"},
      {"```twk-dashboard {\n}\n```", "lead: the twk-dashboard fence line holds more than its name"},
      {"```twk-dashboard\n{", "lead: the twk-dashboard block is not closed"},
  };
  // The text is printed on failure, because the rows have no names.
  for (const Case& c : cases) EXPECT_EQ(document_check_text(c.text), c.want) << c.text;
}

TEST(DashboardDocumentCheck, TilesAndTheirLayout) {
  const std::string chart = "```twk-chart\n{\"kind\": \"divider\"}\n```\n";
  // Puts a marker line directly above the block. An empty marker leaves the tile without layout
  // numbers, which is valid.
  auto tile = [&](std::string_view marker, std::string_view block) {
    return fmt::format("<!-- tile: {} -->\n{}", marker, block);
  };
  struct Case {
    std::string text;
    std::string want;
  };
  // The row with x=0 w=13 gives two problems and no third about the right edge, because x is not
  // positive. The row with the largest signed 64-bit numbers gives all three, and its last column,
  // 9223372036854775807 * 2 - 1 = 18446744073709551613, still fits an unsigned number. A blank
  // line between marker and fence spoils a chart tile, while plain markdown is a valid tile. The
  // last row has two good tiles before the bad one, so the path must count to tiles[2].
  const Case cases[] = {
      {tile("x=1 y=1 w=12 h=4", chart), ""},
      {tile("x=12 y=1 w=2 h=4", chart), "tiles[0].tile.w: x=12 w=2 ends at column 13, past the 12 columns"},
      {tile("x=0 w=13", chart),
       "tiles[0].tile.x: x=0 is out of range (expected 1 to 12)\ntiles[0].tile.w: w=13 is out of range (expected 1 to 12)"},
      {tile("y=0 h=0", chart),
       "tiles[0].tile.y: y=0 is out of range (expected 1 or more)\ntiles[0].tile.h: h=0 is out of range (expected 1 or more)"},
      {tile("x=9223372036854775807 w=9223372036854775807", chart),
       "tiles[0].tile.x: x=9223372036854775807 is out of range (expected 1 to 12)\n"
       "tiles[0].tile.w: w=9223372036854775807 is out of range (expected 1 to 12)\n"
       "tiles[0].tile.w: x=9223372036854775807 w=9223372036854775807 ends at column 18446744073709551613, past the 12 "
       "columns"},
      {tile("", chart), ""},
      {tile("x=1", "\n" + chart),
       "tiles[0].block: a tile holds one fenced twk-chart, twk-view or twk-entry block and nothing else"},
      {tile("x=1", "```twk-view\n{\"anything\": [1]}\n```"), ""},
      {tile("x=1", "```twk-entry\n[]\n```"), "tiles[0].block: the twk-entry block is not a JSON object"},
      {tile("x=1", "some *markdown*"), ""},
      {tile("x=1", chart) + tile("x=2", chart) +
           tile("x=3", "```twk-chart\n{\"kind\": \"bar\", \"source\": {\"mode\": \"all\"}, \"measure\": {\"agg\": "
                       "\"count\"}, \"granularity\": \"day\", \"range\": {\"preset\": \"soon\"}}\n```"),
       "tiles[2].chart.range.preset: \"soon\" is not a range preset (expected one of today, this_week, this_month, "
       "last_7d, last_30d, last_90d, last_6mo, last_12mo, period)"},
  };
  for (const Case& c : cases) EXPECT_EQ(document_check_text(c.text), c.want) << c.text;
}

TEST(DashboardDocumentCheck, HostileTextsComeBackAsProblems) {
  // Ten thousand tiles, each with a bad layout number.
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "<!-- tile: x=0 -->\n";
  // One problem per tile, with no upper limit on the list.
  EXPECT_EQ(check_dashboard_text(many).size(), 10000u);
  // Invalid UTF-8 inside a fence is the reader's fault, with its position.
  const auto bad = check_dashboard_text("<!-- tile -->\n```twk-chart\n{\"kind\": \"\xff\"}\n```");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].first, "tiles[0].block");
  // Only the start is compared; the rest is the JSON reader's own wording.
  EXPECT_TRUE(bad[0].second.starts_with("the twk-chart block is not JSON (")) << bad[0].second;
  // A formula of 100,000 brackets is one problem.
  const std::string deep = "<!-- tile -->\n```twk-chart\n{\"kind\": \"stat\", \"source\": {\"mode\": \"all\"}, "
                           "\"measure\": {\"agg\": \"formula\", \"formula\": \"" +
                           std::string(100000, '(') + "\"}, \"granularity\": \"day\", \"range\": {\"preset\": \"today\"}}\n```";
  const auto nested = check_dashboard_text(deep);
  // The rest of the chart is valid, so the formula is the only problem, however many brackets it
  // holds.
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_EQ(nested[0].second, "the formula cannot be read: the formula nests more than 64 brackets deep");
  // Two hundred nested lists.
  const auto lists = check_dashboard_text("<!-- tile -->\n```twk-chart\n" + std::string(200, '[') +
                                          std::string(200, ']') + "\n```");
  ASSERT_EQ(lists.size(), 1u);
  // Of the 200 opening brackets the reader stops at the 128th, so the unreadable block becomes one
  // problem and no chart check follows.
  EXPECT_EQ(lists[0].second, "the twk-chart block is not JSON (recursion limit exceeded at line 1 column 128)");
}

}  // namespace
}  // namespace tw::tools
