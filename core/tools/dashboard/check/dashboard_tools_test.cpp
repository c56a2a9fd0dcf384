/*
 * Runs the dashboard tools and the write check against a seeded account, mostly as tool calls
 * whose answers are compared as text. The fixture adds a Dashboards collection with one entry
 * whose Dashboard starts out empty. A test writes to it through update_entry or set_entry_body and
 * reads the result back with a direct query to the engine, so a refused write is proved by the
 * stored text and not only by the tool's answer. Tests that write depend on the order of their
 * calls, since each write leaves the text that the next step reads. The last tests call the help
 * lines, input schemas and write check directly, without an account.
 */
#include "core/tools/dashboard/check/dashboard_tools.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json/write.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/dashboard/format.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using namespace test_support;

// Fixed ids let the commands in SetUp refer to each other, and let stored_board find the entry and
// its grid property without looking up names.
constexpr std::string_view kDashboards = "01890000-0000-7000-8000-000000000a01";
constexpr std::string_view kBoardGrid = "01890000-0000-7000-8000-000000000a02";
constexpr std::string_view kFoodDashboard = "01890000-0000-7000-8000-000000000a03";
constexpr std::string_view kBoardNote = "01890000-0000-7000-8000-000000000a04";  // text property of Dashboards

// A Dashboard text with seven problems: two layout numbers in each of three tiles, and a range.
constexpr std::string_view kSevenProblems =
    "<!-- tile: x=0 y=0 -->\n<!-- tile: x=0 y=0 -->\n<!-- tile: x=0 y=0 -->\n<!-- tile: x=1 -->\n"
    "```twk-chart\n{\"kind\": \"bar\", \"source\": {\"mode\": \"all\"}, \"measure\": {\"agg\": \"count\"}, "
    "\"granularity\": \"day\", \"range\": {\"preset\": \"soon\"}}\n```\n";
// The same text with each of the seven problems repaired: every 0 becomes 1 and the preset becomes
// "today". The first three tiles all sit at x=1 y=1 and still pass, because the layout check
// compares a tile with the grid's width and not with other tiles.
constexpr std::string_view kFixed =
    "<!-- tile: x=1 y=1 -->\n<!-- tile: x=1 y=1 -->\n<!-- tile: x=1 y=1 -->\n<!-- tile: x=1 -->\n"
    "```twk-chart\n{\"kind\": \"bar\", \"source\": {\"mode\": \"all\"}, \"measure\": {\"agg\": \"count\"}, "
    "\"granularity\": \"day\", \"range\": {\"preset\": \"today\"}}\n```\n";

// Adds a dashboard collection to the seeded account. The collection has a text property beside the
// grid one, so a test can send the same value to both and see that only the grid is checked.
class DashboardToolsTest : public SeededAccountTest {
 protected:
  void SetUp() override {
    SeededAccountTest::SetUp();
    // The order matters: the properties and the entry name the collection's id, so the collection
    // comes first. The entry gets no Dashboard value, which gives the tests their never-set case.
    // A failed assertion here keeps the test body from running.
    ASSERT_TRUE(apply({
        fmt::format(R"({{"op":"createCollection","id":"{}","name":"Dashboards"}})", kDashboards),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Note","kind":"text"}})",
                    kBoardNote, kDashboards),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Dashboard","kind":"grid"}})",
                    kBoardGrid, kDashboards),
        fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Food dashboard"}})", kFoodDashboard,
                    kDashboards),
    }));
  }

  // The stored Dashboard text of the food dashboard.
  std::string stored_board() {
    // Asks the engine directly as the user, so what is read does not pass through the tools under
    // test.
    auto a = core::host_query(engine(), user_actor(), core::EntryQuery{std::string(kFoodDashboard), core::ReadDetail::Detailed});
    EXPECT_TRUE(a) << a.error().text();
    if (!a) return {};
    for (const core::FieldValue& f : std::get<core::EntryAnswer>(*a).entry.fields) {
      // Matches by property id and takes only a string, so a value in the Note property is not
      // mistaken for the Dashboard.
      if (f.property_id == kBoardGrid && f.value.is_string()) return f.value.as_string();
    }
    // A Dashboard that was never set reads as empty. A failed query returns the same text, but has
    // already been recorded as a test failure above.
    return {};
  }

  // Writes the whole Dashboard through update_entry, with approval given. Success and refusal both
  // come back as text, so callers tell them apart by the start: {"entry": for a stored write,
  // "invalid: " for a refused one.
  std::string update_board(std::string_view text) {
    json::Value args(json::Object{{"entry", "Food dashboard"}, {"values", json::Object{{"Dashboard", std::string(text)}}}});
    return answer_text(call_tool_with_approval("update_entry", engine(), twk_actor(), args));
  }
};

TEST_F(DashboardToolsTest, ValidateAChartThroughTheTool) {
  // Only the kind is wrong here, and exactly one problem is expected, so the rest of the chart
  // must raise none. The path is plain "kind": a chart checked alone has no "tiles[i].chart" in
  // front, as it would have inside a whole Dashboard.
  auto a = call("validate_dashboard",
                R"({"chart":{"kind":"piechart","source":{"mode":"collection","collection_id":"food"},"granularity":"day","measure":{"agg":"count"},"range":{"preset":"period"}}})");
  ASSERT_TRUE(a) << answer_text(a);
  EXPECT_EQ(a->find("checked")->as_string(), "chart");
  EXPECT_FALSE(a->find("ok")->as_bool());
  const json::Array& problems = a->find("problems")->as_array();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].find("path")->as_string(), "kind");
  EXPECT_TRUE(problems[0].find("reason")->as_string().starts_with(
      "\"piechart\" is not a chart kind (expected one of stat, line, area,"));

  // An empty text counts as a Dashboard that was passed, and it is valid. It must not be taken for
  // a missing argument, which is refused below.
  EXPECT_EQ(call_text("validate_dashboard", R"({"dashboard":""})"), R"({"checked":"dashboard","ok":true,"problems":[]})");
  // Both numbers are within 1 to 12 on their own, but the tile's last column is 12 + 2 - 1 = 13.
  // The problem is put on w.
  EXPECT_EQ(call_text("validate_dashboard", R"({"dashboard":"<!-- tile: x=12 y=1 w=2 h=4 -->"})"),
            R"({"checked":"dashboard","ok":false,"problems":[{"path":"tiles[0].tile.w","reason":"x=12 w=2 ends at column 13, past the 12 columns"}]})");
  // With nothing to check the call itself fails. A text with problems is different: that call
  // succeeds and answers with ok false.
  EXPECT_EQ(call_text("validate_dashboard"),
            "invalid: validate_dashboard needs something to check. | Pass dashboard (the markdown), chart (one block's "
            "JSON) or entry (a dashboard entry).");
  // One thing is checked: the dashboard before the chart, the chart before the entry.
  EXPECT_EQ(call_text("validate_dashboard", R"({"dashboard":"","chart":{}})"),
            R"({"checked":"dashboard","ok":true,"problems":[]})");
  // The entry does not exist and would be answered with notFound if it were looked up, so a
  // successful answer shows that the chart won and the entry was not used.
  auto chart_first = call("validate_dashboard", R"({"chart":{"kind":"divider"},"entry":"No such entry"})");
  ASSERT_TRUE(chart_first) << answer_text(chart_first);
  EXPECT_EQ(json::to_text(*chart_first), R"({"checked":"chart","ok":true,"problems":[]})");
}

// Keeps the schema's own examples in step with the check: a rule changed on one side alone fails
// here.
TEST_F(DashboardToolsTest, EveryExampleOfTheSchemaThroughTheTool) {
  const json::Value& examples = block_schema_value("examples");
  for (const json::Value& e : examples.find("valid")->as_array()) {
    auto a = call_tool_with_approval("validate_dashboard", engine(), twk_actor(),
                                     json::Value(json::Object{{"chart", *e.find("chart")}}));
    ASSERT_TRUE(a) << answer_text(a);
    EXPECT_TRUE(a->find("ok")->as_bool()) << json::to_text(*a);
  }
  for (const json::Value& e : examples.find("invalid")->as_array()) {
    auto a = call_tool_with_approval("validate_dashboard", engine(), twk_actor(),
                                     json::Value(json::Object{{"chart", *e.find("chart")}}));
    ASSERT_TRUE(a) << answer_text(a);
    EXPECT_FALSE(a->find("ok")->as_bool());
    // An invalid example may raise several problems. It is enough that one of them sits at the
    // path the example names.
    bool at_path = false;
    for (const json::Value& p : a->find("problems")->as_array()) at_path |= p.find("path")->as_string() == e.find("path")->as_string();
    EXPECT_TRUE(at_path) << json::to_text(*a);
  }
}

TEST_F(DashboardToolsTest, ANullChartIsCheckedByTheHandler) {
  // The context is built by hand so that the handler runs without the argument check of a tool
  // call. This pins the handler's own answer to null.
  ToolContext ctx = make_tool_context(engine(), twk_actor(), "validate_dashboard");
  auto a = validate_dashboard_tool(ctx, ToolArgs{"validate_dashboard", json::Value(json::Object{{"chart", nullptr}})});
  ASSERT_TRUE(a);
  EXPECT_EQ(json::to_text(*a), R"({"checked":"chart","ok":false,"problems":[{"path":"chart","reason":"null is not a chart object"}]})");
}

// The call as an AI makes it: the argument check lets the null through to the chart check,
// which answers with its problem rather than a refusal of the argument's type.
TEST_F(DashboardToolsTest, ANullChartIsCheckedThroughTheToolCall) {
  EXPECT_EQ(call_text("validate_dashboard", R"({"chart":null})"),
            R"({"checked":"chart","ok":false,"problems":[{"path":"chart","reason":"null is not a chart object"}]})");
}

TEST_F(DashboardToolsTest, ValidateAnEntrysStoredDashboard) {
  // The entry has a Dashboard property with no value yet. That is checked as an empty text and
  // passes.
  EXPECT_EQ(call_text("validate_dashboard", R"({"entry":"Food dashboard"})"),
            R"({"checked":"the Dashboard of \"Food dashboard\"","ok":true,"problems":[]})");
  // An entry without a grid property is refused instead of being checked as empty, so a caller
  // cannot mistake an ordinary entry for a valid dashboard.
  EXPECT_EQ(call_text("validate_dashboard", R"({"entry":"Dune","collection":"Books"})"),
            "invalid: \"Dune\" has no Dashboard property, so it is not a dashboard. | Pass an entry of a collection with "
            "a Dashboard (grid) property, such as Dashboards.");
  // The first 12 characters are enough to tell a stored write from a refusal. The assertion stops
  // the test if nothing was stored, since the next check would otherwise pass on the empty text.
  ASSERT_EQ(update_board(kFixed).substr(0, 12), "{\"entry\":{\"c");
  auto a = call("validate_dashboard", R"({"entry":"Food dashboard","collection":"Dashboards"})");
  ASSERT_TRUE(a) << answer_text(a);
  EXPECT_TRUE(a->find("ok")->as_bool());
  EXPECT_TRUE(call_text("validate_dashboard", R"({"entry":"Nobody"})").starts_with("notFound:"));
}

TEST_F(DashboardToolsTest, EveryWriteOfADashboardIsChecked) {
  // The refusal comes first, while the Dashboard is still empty, so the stored text can show that
  // nothing was written.
  const std::string refused = update_board(kSevenProblems);
  EXPECT_TRUE(refused.starts_with("invalid: The Dashboard was not stored. tiles[0].tile.x: x=0 is out of range")) << refused;
  // Three tiles with a bad x and y make six problems and the range makes seven. The message names
  // five and counts the rest as "and 2 more".
  EXPECT_NE(refused.find("and 2 more. | Fix each path named above and write the whole Dashboard again; "
                         "validate_dashboard checks it without writing, and describe_dashboard_blocks lists what each "
                         "key takes."),
            std::string::npos)
      << refused;
  EXPECT_EQ(stored_board(), "");

  const std::string stored = update_board(kFixed);
  EXPECT_TRUE(stored.starts_with("{\"entry\":")) << stored;
  // The text is stored exactly as sent, down to its last newline.
  EXPECT_EQ(stored_board(), kFixed);

  // log_entry goes through the same value setter.
  auto logged = call_tool_with_approval(
      "log_entry", engine(), twk_actor(),
      json::Value(json::Object{{"collection", "Dashboards"}, {"title", "Bad"}, {"values", json::Object{{"Dashboard", std::string(kSevenProblems)}}}}));
  // A refused value must fail the whole log_entry call, not just drop the Dashboard from the new
  // entry.
  ASSERT_FALSE(logged);
  // This reads the error's message field, so it lacks the "invalid: " that answer_text puts in
  // front in the checks above.
  EXPECT_TRUE(logged.error().message.starts_with("The Dashboard was not stored. "));

  // A text property is never checked, whatever it holds.
  json::Value note(json::Object{{"entry", "Food dashboard"}, {"values", json::Object{{"Note", std::string(kSevenProblems)}}}});
  EXPECT_TRUE(call_tool_with_approval("update_entry", engine(), twk_actor(), note));
}

TEST_F(DashboardToolsTest, SetEntryBodyChecksTheWholeResultingText) {
  // Calls set_entry_body on the Dashboard. With append false the markdown replaces the stored
  // text; with append true it is added to the end.
  auto body = [&](std::string_view markdown, bool append) {
    json::Value args(json::Object{{"entry", "Food dashboard"}, {"property", "Dashboard"}, {"markdown", std::string(markdown)}, {"append", append}});
    return answer_text(call_tool_with_approval("set_entry_body", engine(), twk_actor(), args));
  };
  const std::string head = "```twk-dashboard\n{\"period\": {\"step\": \"custom\", \"days\": 7}}\n```";
  // The call after << runs only when the expectation fails, so normally the text is written once.
  EXPECT_TRUE(body(head, false).starts_with("{\"entry\":")) << body(head, false);
  // With append, the stored text and the added text are checked together: the second tile is
  // refused by its place in the whole text, and nothing is stored.
  const std::string tile = "<!-- tile: x=1 w=12 -->\n```twk-chart\n{\"kind\": \"divider\"}\n```";
  EXPECT_TRUE(body(tile, true).starts_with("{\"entry\":"));
  // Appending puts one blank line between the old text and the new. The checked text is this
  // joined one.
  EXPECT_EQ(stored_board(), head + "\n\n" + tile);
  // The stored text already holds one tile, so the added one is tiles[1]. Its last column is 3 +
  // 11 - 1 = 13. Checked alone it would have been tiles[0].
  const std::string refused = body("<!-- tile: x=3 w=11 -->", true);
  // Cuts off the hint, which follows the message after " | ". Without a separator the whole answer
  // would be compared.
  EXPECT_EQ(refused.substr(0, refused.find(" | ")),
            "invalid: The Dashboard was not stored. tiles[1].tile.w: x=3 w=11 ends at column 13, past the 12 columns.");
  EXPECT_EQ(stored_board(), head + "\n\n" + tile);
  // Without append the new text alone is checked.
  const std::string lead = body("```twk-dashboard\n{\"version\": 2}\n```", false);
  EXPECT_EQ(lead.substr(0, lead.find(" | ")),
            "invalid: The Dashboard was not stored. lead.version: 2 is not a version this app reads (expected 1).");
}

TEST_F(DashboardToolsTest, HostileTextsAreAnsweredAndTheNextCallToo) {
  auto validate = [&](json::Value args) {
    return call_tool_with_approval("validate_dashboard", engine(), twk_actor(), args);
  };
  // The chart is complete apart from its formula of 100,000 opening brackets, so the one problem
  // expected below can only come from the formula.
  json::Value deep_formula(json::Object{{"chart", json::Object{{"kind", "stat"}, {"source", json::Object{{"mode", "all"}}},
                                                               {"measure", json::Object{{"agg", "formula"}, {"formula", std::string(100000, '(')}}},
                                                               {"granularity", "day"}, {"range", json::Object{{"preset", "today"}}}}}});
  auto a = validate(deep_formula);
  ASSERT_TRUE(a) << answer_text(a);
  EXPECT_EQ(json::to_text(*a->find("problems")),
            R"([{"path":"measure.formula","reason":"the formula cannot be read: the formula nests more than 64 brackets deep"}])");
  std::string many;
  // Each of the 10,000 tiles holds a chart block of 200 nested lists, deeper than the JSON reader
  // goes.
  for (int i = 0; i < 10000; ++i) many += "<!-- tile: x=1 w=1 -->\n```twk-chart\n" + std::string(200, '[') + std::string(200, ']') + "\n```\n";
  a = validate(json::Value(json::Object{{"dashboard", many}}));
  ASSERT_TRUE(a) << answer_text(a);
  // The tool lists every problem, one per tile here, where a refused write names only a few. The
  // assertion also guards the index 9999 below.
  ASSERT_EQ(a->find("problems")->as_array().size(), 10000u);
  EXPECT_EQ(a->find("problems")->as_array()[9999].find("reason")->as_string(),
            "the twk-chart block is not JSON (recursion limit exceeded at line 1 column 128)");
  // A plain call afterwards must still get its normal answer, so the large inputs left nothing
  // behind that disturbs it.
  EXPECT_EQ(call_text("validate_dashboard", R"({"dashboard":""})"), R"({"checked":"dashboard","ok":true,"problems":[]})");
}

TEST_F(DashboardToolsTest, DescribeTheBlocks) {
  auto a = call("describe_dashboard_blocks");
  ASSERT_TRUE(a) << answer_text(a);
  auto again = call("describe_dashboard_blocks");
  ASSERT_TRUE(again);
  // Two calls must give equal answers: the description depends on the schema and not on the calls
  // before it.
  EXPECT_EQ(*a, *again);
  std::vector<std::string> keys;
  // Collects the keys in the order the object yields them. The expected list is alphabetical, so a
  // new key has to be put in its sorted place.
  for (const auto& [k, v] : a->as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"breakdownBys", "examples", "kinds", "measureAggs", "overlayKinds",
                                            "periodStarts", "periodSteps", "rangePresets", "text", "transforms"}));
  EXPECT_EQ(a->find("examples")->as_array().size(), 6u);
  EXPECT_EQ(json::to_text(*a->find("periodSteps")), R"(["day","week","month","custom"])");
  const std::string text = a->find("text")->as_string();
  // The searches pick out fragments built from the schema's lists and docs, so a reworded doc or a
  // reordered list shows up here.
  EXPECT_NE(text.find("step: day, week, month, custom (custom takes days 2 to 366, the N days ending at the anchor); "
                      "start: today, entry_date (entry_date"),
            std::string::npos);
  EXPECT_NE(text.find("Presets:\n  - today: one day\n  - this_week: Monday to Sunday\n"), std::string::npos);
  EXPECT_NE(text.find("\n  - moving_average: {\"kind\": \"moving_average\", \"periods\": N}: the mean"), std::string::npos);
  EXPECT_NE(text.find("with K in goal, average, median, max, min;"), std::string::npos);
  EXPECT_NE(text.find("\nExample stat: {\"goal\":{\"per\":\"day\",\"target\":{\"entry\":\"my-targets\""), std::string::npos);
  EXPECT_TRUE(text.ends_with("\"version\":1}\nMore examples are in examples below."));
  // The newlines add up to 38. A line gained or lost anywhere in the text fails here, even where
  // the searches above do not look.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16 + 8 + 9 + 5);
}

TEST(DashboardHelpLines, ListsWithAndWithoutDocs) {
  // With no docs at all, the items stand bare, without ": ". The last line has no newline after
  // it.
  EXPECT_EQ(schema_list_lines(json::Value(json::Object{}), "overlayKinds"),
            "  - goal\n  - average\n  - median\n  - max\n  - min");
  // Here the real docs are passed, but they hold no text for these items, so the lines stay bare.
  EXPECT_EQ(schema_list_lines(block_schema_value("docs"), "emptyModes"), "  - skip\n  - zero");
  // A name that yields no items gives an empty string, not an error.
  EXPECT_EQ(schema_list_lines(block_schema_value("docs"), "version"), "");
  // 41 characters cover the first line (18), its newline and the first 22 of the second, enough to
  // show the docs' text and the joining.
  EXPECT_EQ(schema_list_lines(block_schema_value("docs"), "rangePresets").substr(0, 41),
            "  - today: one day\n  - this_week: Monday ");
}

TEST(DashboardToolSchemas, NoArgumentIsRequired) {
  // With nothing required, a call without arguments reaches the tool, which can answer with its
  // own hint. Unknown argument names are ruled out by the schema.
  for (const json::Value& schema :
       {describe_dashboard_blocks_input_schema(), validate_dashboard_input_schema(), resolve_block_input_schema()}) {
    EXPECT_EQ(json::to_text(*schema.find("required")), "[]");
    EXPECT_FALSE(schema.find("additionalProperties")->as_bool());
  }
  EXPECT_EQ(json::to_text(*describe_dashboard_blocks_input_schema().find("properties")), "{}");
  const json::Value resolve = resolve_block_input_schema();
  const json::Value* props = resolve.find("properties");
  EXPECT_EQ(json::to_text(*props->find("block")->find("type")), R"(["integer","string"])");
  EXPECT_EQ(json::to_text(*props->find("step")->find("enum")), R"(["day","week","month","custom"])");
  EXPECT_EQ(props->find("days")->find("minimum")->as_uint(), 0u);
  EXPECT_EQ(props->find("chart")->find("type")->as_string(), "object");
  // Counts the arguments, so one added to or removed from resolve_block must be reflected here.
  EXPECT_EQ(props->as_object().size(), 9u);
}

TEST(DashboardWriteCheck, OnlyGridPropertiesAreChecked) {
  core::PropertyRow text_property;
  // Only the kind is set, and the same bad text is used for both properties, so the kind alone
  // decides the outcome.
  text_property.kind = core::PropertyKind::Text;
  EXPECT_TRUE(check_dashboard_value(text_property, "<!-- tile: x=0 -->"));
  core::PropertyRow grid = text_property;
  grid.kind = core::PropertyKind::Grid;
  // An empty text passes on a grid property too, so a Dashboard can be cleared.
  EXPECT_TRUE(check_dashboard_value(grid, ""));
  auto refused = check_dashboard_value(grid, "<!-- tile: x=0 -->");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::Invalid);
  // No command index is set, because the refusal comes before any command exists.
  EXPECT_FALSE(refused.error().command_index);
}

}  // namespace
}  // namespace tw::tools
