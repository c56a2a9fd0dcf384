/*
 * Checks the readers that cut a dashboard text into head, tiles and lead block, and the lookups
 * into the built-in block schema. The text tests are mostly tables of an input and the text it
 * should give: tile_text and lead_text flatten a parsed result into one string, so a mismatch
 * shows the whole outcome beside its input. Messages in those tables are compared word for word,
 * so a new wording in a reader must be carried over here. The schema tests fix list sizes, end
 * items and some whole lists, which ties them to the schema's content.
 */
#include "core/tools/dashboard/format.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/json/write.h"

namespace tw::tools {
namespace {

// One tile as a short text: "x,y,w,h|kind|error", absent parts empty.
std::string tile_text(const GridTile& t) {
  // A missing layout number prints as "-", which keeps it apart from 0. Kind and error print as
  // nothing when absent, so an empty message would look the same as none.
  auto n = [](const std::optional<int64_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
  return n(t.x) + "," + n(t.y) + "," + n(t.w) + "," + n(t.h) + "|" + t.kind.value_or("") + "|" + t.error.value_or("");
}

// A block is written back as compact JSON, so the expected texts lack the spaces of the input:
// {"version": 1} comes out as {"version":1}.
std::string lead_text(const LeadBlock& lead) {
  if (std::holds_alternative<LeadAbsent>(lead)) return "absent";
  if (const auto* m = std::get_if<LeadMessage>(&lead)) return m->message;
  return json::to_text(std::get<json::Value>(lead));
}

// Expected wherever a twk- fence is there but does not make up the tile exactly: a blank line
// before it, a space before its name, a "\r" after the name, an unknown twk- name, an indented
// closing fence, text after the block, or no body line at all.
constexpr std::string_view kTileMessage =
    "a tile holds one fenced twk-chart, twk-view or twk-entry block and nothing else";

TEST(DashboardFormat, TilesAndTheirFenceMessages) {
  struct Case {
    std::string text;
    std::string want;  // the one tile
  };
  const std::string marker = "<!-- tile: x=1 y=2 w=6 h=12 -->\n";
  const std::string m = "<!-- tile -->\n";
  // The rows come in near pairs. A fence closed on the very next line has no body and gets the
  // general message, while one empty line is a body and reaches the JSON reader. A json fence or
  // plain Markdown gives neither block nor message. In the marker rows x=1.5 reads as 1, a y past
  // 64 bits is absent, the x inside max is passed over, and "x=-" has no digits, so the search
  // goes on to x=4.
  const Case cases[] = {
      {marker + "```twk-chart\n{\"kind\": \"stat\"}\n```\n", "1,2,6,12|chart|"},
      {m + "```twk-view   \n{}\n```", "-,-,-,-|view|"},
      {m + "```twk-entry\n{}\n```\n\n  \n", "-,-,-,-|entry|"},
      {m + "\n```twk-chart\n{}\n```", "-,-,-,-||" + std::string(kTileMessage)},
      {m + "``` twk-chart\n{}\n```", "-,-,-,-||" + std::string(kTileMessage)},
      {m + "```twk-chart\r\n{}\r\n```", "-,-,-,-||" + std::string(kTileMessage)},
      {m + "```twk-charts\n{}\n```", "-,-,-,-||" + std::string(kTileMessage)},
      {m + "```twk-chart\n{}\n  ```", "-,-,-,-||" + std::string(kTileMessage)},
      {m + "```twk-chart\n{}\n```\nmore", "-,-,-,-||" + std::string(kTileMessage)},
      {m + "```twk-chart\n```", "-,-,-,-||" + std::string(kTileMessage)},
      {m + "```twk-chart\n\n```", "-,-,-,-||the twk-chart block is not JSON (EOF while parsing a value at line 1 column 0)"},
      {m + "```twk-view\n[1]\n```", "-,-,-,-||the twk-view block is not a JSON object"},
      {m + "```json\n{}\n```", "-,-,-,-||"},
      {m + "Just *markdown*.", "-,-,-,-||"},
      {"<!-- tile: x=1.5 y=99999999999999999999 w=-2 -->", "1,-,-2,-||"},
      {"<!-- tile: max=3 x=2 -->", "2,-,-,-||"},
      {"<!-- tile: x=- x=4 -->", "4,-,-,-||"},
      {"<!-- tile: x=9223372036854775807 y=-9223372036854775808 -->", "9223372036854775807,-9223372036854775808,-,-||"},
  };
  for (const Case& c : cases) {
    ParsedGrid g = parse_grid(c.text);
    // An assertion, because the next lines index the first tile.
    ASSERT_EQ(g.tiles.size(), 1u) << c.text;
    EXPECT_EQ(tile_text(g.tiles[0]), c.want) << c.text;
    EXPECT_EQ(g.tiles[0].block.has_value(), g.tiles[0].kind.has_value());
  }
}

TEST(DashboardFormat, TheReadersMessageNamesLineAndColumn) {
  ParsedGrid g = parse_grid("<!-- tile -->\n```twk-chart\n{\"kind\": }\n```");
  ASSERT_EQ(g.tiles.size(), 1u);
  ASSERT_TRUE(g.tiles[0].error);
  EXPECT_TRUE(g.tiles[0].error->starts_with("the twk-chart block is not JSON (")) << *g.tiles[0].error;
  EXPECT_TRUE(g.tiles[0].error->ends_with(" at line 1 column 10)")) << *g.tiles[0].error;
  // Deep nesting is refused by the reader, not by the stack.
  std::string deep = "<!-- tile -->\n```twk-chart\n" + std::string(200, '[') + std::string(200, ']') + "\n```";
  // All 400 brackets stand on one line, so column 128 means that reading stopped at the 128th
  // opening bracket.
  g = parse_grid(deep);
  EXPECT_EQ(g.tiles[0].error, "the twk-chart block is not JSON (recursion limit exceeded at line 1 column 128)");
}

TEST(DashboardFormat, MarkerLines) {
  struct Case {
    std::string_view line;
    bool marker;
  };
  // The word tile must end where it stands: a letter, digit or underscore after it makes the line
  // plain text, and that holds for é and the Arabic digit too. Spaces may follow the closing mark
  // but not precede the opening one.
  const Case cases[] = {
      {"<!-- tile: x=1 y=1 w=6 h=12 -->", true},
      {"<!--tile-->", true},
      {"<!-- tile -->", true},
      {"<!-- tile -->\r", true},
      {"<!-- tile -->  \t", true},
      {"<!--\ttile x=1 -->", true},
      {"<!-- tiles -->", false},
      {"<!-- tile_2 -->", false},
      {"<!-- tileé -->", false},
      {"<!-- tile٣ -->", false},
      {"<!-- tile", false},
      {"  <!-- tile -->", false},
      {"<!-- tile --> x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_tile_marker(c.line), c.marker) << c.line;
}

TEST(DashboardFormat, HeadAndTileCuts) {
  ParsedGrid empty = parse_grid("");
  EXPECT_EQ(empty.head, "");
  EXPECT_TRUE(empty.tiles.empty());
  EXPECT_EQ(lead_text(parse_lead_block(empty.head)), "absent");

  ParsedGrid none = parse_grid("# Food\nno tiles here\n");
  EXPECT_EQ(none.head, "# Food\nno tiles here\n");
  EXPECT_TRUE(none.tiles.empty());

  // Two markers in a row give an empty first tile; a marker with spaces before it is text.
  ParsedGrid g = parse_grid("intro\r\n<!-- tile: x=1 -->\r\n<!-- tile: x=2 -->\n  <!-- tile: x=3 -->\n");
  // The cut falls right before the marker, so the head keeps its own line ending, "\r" included.
  EXPECT_EQ(g.head, "intro\r\n");
  ASSERT_EQ(g.tiles.size(), 2u);
  EXPECT_EQ(tile_text(g.tiles[0]), "1,-,-,-||");
  // The indented x=3 line belongs to this tile's text; it neither starts a third tile nor changes
  // x.
  EXPECT_EQ(tile_text(g.tiles[1]), "2,-,-,-||");

  // A twk-dashboard fence after the first marker is never the lead block.
  ParsedGrid late = parse_grid("<!-- tile -->\n```twk-dashboard\n{\"version\": 1}\n```\n");
  EXPECT_EQ(lead_text(parse_lead_block(late.head)), "absent");
}

TEST(DashboardFormat, LeadBlocks) {
  struct Case {
    std::string head;
    std::string want;
  };
  // This fence is read more loosely than a tile's: spaces and a "\r" may follow the name, and it
  // may begin in the middle of a line. A block closed at once counts as empty JSON here, where a
  // tile would get its general message.
  const Case cases[] = {
      {"# Plan\n```twk-dashboard\n{\"version\": 1}\n```\n", R"({"version":1})"},
      {"```twk-dashboard  \r\n{\"period\": {\"step\": \"week\"}}\r\n```", R"({"period":{"step":"week"}})"},
      {"```twk-dashboard {\"version\": 1}\n```", "the twk-dashboard fence line holds more than its name"},
      {"```twk-dashboardx\n{}\n```", "the twk-dashboard fence line holds more than its name"},
      {"```twk-dashboard", "the twk-dashboard block is not closed"},
      {"```twk-dashboard\n{\"version\": 1}\n", "the twk-dashboard block is not closed"},
      {"```twk-dashboard\n```",
       "the twk-dashboard block is not JSON (EOF while parsing a value at line 1 column 0)"},
      {"```twk-dashboard\n[1]\n```", "the twk-dashboard block is not a JSON object"},
      {"text ```twk-dashboard\n{}\n```", "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(lead_text(parse_lead_block(c.head)), c.want) << c.head;
}

TEST(DashboardFormat, LayoutNumbers) {
  EXPECT_EQ(find_layout_number("<!-- tile: x=1 y=1 w=6 h=12 -->", "h"), 12);
  EXPECT_EQ(find_layout_number("<!-- tile: w=-2 -->", "w"), -2);
  EXPECT_EQ(find_layout_number("x=7", "x"), 7);
  EXPECT_EQ(find_layout_number("<!-- tile: xx=3 _x=4 -->", "x"), std::nullopt);
  // The first x with digits decides: it overflows, so the result is none and the later x=3 is not
  // tried.
  EXPECT_EQ(find_layout_number("<!-- tile: x=99999999999999999999 x=3 -->", "x"), std::nullopt);
  EXPECT_EQ(find_layout_number("<!-- tile: -->", "y"), std::nullopt);
}

TEST(DashboardFormat, TheBlockSchemaHoldsTheListsTheChecksRead) {
  const json::Value& schema = block_schema();
  ASSERT_TRUE(schema.is_object());
  // Compares addresses, since callers keep references into the schema and a second call must give
  // the same object.
  EXPECT_EQ(&schema, &block_schema());
  EXPECT_EQ(schema.find("version")->as_uint(), 1u);
  EXPECT_EQ(schema_list("kinds").size(), 22u);
  EXPECT_EQ(schema_list("kinds").front(), "stat");
  EXPECT_EQ(schema_list("kinds").back(), "scatter");
  EXPECT_EQ(schema_list("topLevelKeys").size(), 25u);
  EXPECT_EQ(schema_list("metaKeys").size(), 10u);
  EXPECT_EQ(schema_list("rangePresets"),
            (std::vector<std::string>{"today", "this_week", "this_month", "last_7d", "last_30d", "last_90d", "last_6mo",
                                      "last_12mo", "period"}));
  EXPECT_EQ(schema_list("transforms").back(), "moving_average");
  EXPECT_EQ(schema_list_in("dashboard", "periodSteps"), (std::vector<std::string>{"day", "week", "month", "custom"}));
  EXPECT_EQ(schema_list_in("tile", "fences"), (std::vector<std::string>{"twk-chart", "twk-view", "twk-entry"}));
  EXPECT_EQ(schema_numbers(block_schema_value("movingAveragePeriods")), (std::vector<double>{2, 90}));
  EXPECT_EQ(block_schema_value("tile").find("columns")->as_uint(), 12u);
  EXPECT_TRUE(schema_list("no such list").empty());
  // The version is a number, so asking for it as a list gives the empty list, just like an unknown
  // key.
  EXPECT_TRUE(schema_list("version").empty());
  EXPECT_TRUE(block_schema_value("no such key").is_null());
  const json::Value& examples = block_schema_value("examples");
  EXPECT_EQ(examples.find("valid")->as_array().size(), 6u);
  EXPECT_EQ(examples.find("invalid")->as_array().size(), 7u);
  EXPECT_EQ(block_schema_value("docs").find("rangePresets")->find("last_6mo")->as_string(),
            "the 183 days ending on the last day");
}

TEST(DashboardFormat, TheSchemaIsParsedOnceForEveryThread) {
  std::vector<const json::Value*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of a vector sized beforehand, and the slots are read
  // after every join, so the test needs no lock.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &block_schema(); });
  for (std::thread& t : threads) t.join();
  for (const json::Value* s : seen) EXPECT_EQ(s, seen.front());
}

}  // namespace
}  // namespace tw::tools
