/*
 * Runs check_calendar_block on literal blocks and compares the whole outcome as one string. The
 * fixture adds a formula property and a saved view to the Runs collection, so that date fields and
 * view names have something to resolve to. check turns success into the stored JSON, and failure
 * into the code, the message and any unusual fix. Tables of block and wanted text can therefore
 * cover both outcomes, and a mismatch prints what really came back.
 */
#include "core/tools/write/calendar_block.h"

#include "core/tools/resolve/resolvers.h"
#include "core/tools/write/shape_test_support.h"

namespace tw::tools::test_support {
namespace {

// Must equal the fix in calendar_error letter for letter. If they drift apart, check appends the
// fix to each such refusal and the wanted texts no longer match.
constexpr std::string_view kCalendarFix =
    "Send calendar as {\"version\": 1, \"sources\": [{\"collection\": \"Tasks\"}], \"mode\": {\"computer\": "
    "\"week\"}}; manage_view's description lists every key.";
// The ids are fixed in advance so that the wanted JSON can contain them.
constexpr std::string_view kFormula = "01890000-0000-7000-8000-000000000701";
constexpr std::string_view kRunsView = "01890000-0000-7000-8000-000000000702";

class CalendarBlock : public ShapeToolsTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, because the commands below change kRuns, a collection this
    // class does not create.
    ShapeToolsTest::SetUp();
    // Due is a formula, not a date property, so using it as dateField covers the formula branch.
    // The doubled braces are fmt's escape for literal ones.
    ASSERT_TRUE(apply(
        {fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Due","kind":"formula"}})",
                     kFormula, kRuns),
         fmt::format(
             R"({{"op":"updateCollection","id":"{}","settings":{{"version":1,"views":[{{"id":"{}","kind":"table","name":"Long runs"}}]}}}})",
             kRuns, kRunsView)}));
  }

  // Passes Runs as the view's own collection, so colorBy and popover can use its properties even
  // when a block has no sources.
  std::string check(std::string_view block) {
    ToolContext ctx = make_tool_context(engine(), twk_actor(), "manage_view");
    auto r = check_calendar_block(ctx, json_of(block), {std::string(kRuns)});
    if (r) return json::to_text(*r);
    // The fix is shown only when it is not the usual calendar one, which keeps the wanted texts
    // short and still exposes an error that came from elsewhere.
    return fmt::format("{}: {}{}", error_code_text(r.error().code), r.error().message,
                       r.error().fix == kCalendarFix ? "" : " | " + r.error().fix);
  }
};

TEST(SnakeToCamel, DropsUnderscoresAndRaisesTheNextLetter) {
  EXPECT_EQ(snake_to_camel("group_by"), "groupBy");
  // Two underscores in a row raise one letter; a trailing one has no letter to raise and just
  // disappears.
  EXPECT_EQ(snake_to_camel("a__b"), "aB");
  EXPECT_EQ(snake_to_camel("trailing_"), "trailing");
  // A key already in camelCase is unchanged, so both spellings are accepted.
  EXPECT_EQ(snake_to_camel("weekStart"), "weekStart");
}

TEST_F(CalendarBlock, RewritesNamesKeysAndColoursIntoTheStoredForm) {
  struct Case {
    std::string_view block;
    std::string want;
  };
  // The JSON text lists keys in alphabetical order whatever order the block used, so the wanted
  // texts must be sorted too: version comes after sources but before weekStart. One row is a
  // refusal: Everything has no views, so the list in its message is empty and ends in "Its views:
  // .".
  const Case cases[] = {
      {"{}", R"({"version":1})"},
      {R"({"week_start":1})", R"({"version":1,"weekStart":1})"},
      {R"({"hours":[0,24],"untimed":"hide","bubble_time":[],"mode":{"phone":"3day"}})",
       R"({"bubbleTime":[],"hours":[0,24],"mode":{"phone":"3day"},"untimed":"hide","version":1})"},
      {R"({"sources":[{"collection":"runs","color":" Teal ","date_field":"due"},{"collection":"Books","color":"#AABBCC"}]})",
       fmt::format(
           R"({{"sources":[{{"collection":"{}","color":"teal","dateField":"{}"}},{{"collection":"{}","color":"#aabbcc"}}],"version":1}})",
           kRuns, kFormula, kBooks)},
      {R"({"sources":[{"view":{"id":"Everything","viewId":""}}]})",
       "invalid: calendar.sources[0].view.viewId: \"Everything\" has no view \"\". Its views: ."},
      {R"({"sources":[{"view":{"container":"collection","id":"Runs","viewId":"long RUNS"}}],"color_by":"Tags","popover":{"fields":["Distance","@date"," @body"]}})",
       fmt::format(
           R"({{"colorBy":"{}","popover":{{"fields":["{}","@date"," @body"]}},"sources":[{{"view":{{"container":"collection","id":"{}","viewId":"{}"}}}}],"version":1}})",
           kLabels, kDistance, kRuns, kRunsView)},
  };
  for (const Case& c : cases) {
    const std::string got = check(c.block);
    if (c.want.empty()) {
      EXPECT_EQ(got.find("invalid"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.want) << c.block;
    }
  }
}

TEST_F(CalendarBlock, RefusalsNameTheKeyByItsPath) {
  struct Case {
    std::string_view block;
    std::string want;
  };
  // Some rows also fix the order of the checks. The Everything row has no viewId, yet the error is
  // about container, because that is compared first. The three hours rows fail for different
  // reasons, equal ends, a value past 24 and a fraction, but share one message.
  const Case cases[] = {
      {R"({"version":2})", "invalid: calendar.version must be 1, not 2."},
      {R"({"version":"1"})", "invalid: calendar.version must be 1, not \"1\"."},
      {R"({"weekstart":1})",
       "invalid: calendar has no key \"weekstart\". Its keys: version, sources, colorBy, untimed, bubbleTime, "
       "weekStart, hours, mode, popover."},
      {R"({"sources":[{"collection":"Runs","view":{}}]})",
       "invalid: calendar.sources[0] needs exactly one of collection or view."},
      {R"({"sources":[{}]})", "invalid: calendar.sources[0] needs exactly one of collection or view."},
      {R"({"sources":[{"view":{"container":"collection","id":"Everything"}}]})",
       "invalid: calendar.sources[0].view.container is wrong: \"Everything\" is a global."},
      {R"({"sources":[{"view":{"id":"Runs","viewId":"Board"}}]})",
       fmt::format(
           "invalid: calendar.sources[0].view.viewId: \"Runs\" has no view \"Board\". Its views: Long runs ({}).",
           kRunsView)},
      {R"({"sources":[{"collection":"Runs","dateField":"Distance"}]})",
       "invalid: calendar.sources[0].dateField \"Distance\" is not a date. Use a date property, @date or @createdAt."},
      {R"({"sources":[{"collection":"Runs","color":"navy"}]})",
       "invalid: calendar.sources[0].color is not a colour. A collection colour is a palette name (blue, red, ...) or "
       "a #rrggbb colour."},
      {R"({"sources":[{"collection":"Runs","hidden":null}]})",
       "invalid: calendar.sources[0].hidden must be true or false."},
      {R"({"color_by":"@date"})", "invalid: calendar.colorBy must be \"source\" or a property."},
      {R"({"hours":[9,9]})",
       "invalid: calendar.hours must be [start, end]: whole hours from 0 to 24, start before end."},
      {R"({"hours":[8,25]})",
       "invalid: calendar.hours must be [start, end]: whole hours from 0 to 24, start before end."},
      {R"({"hours":[7.5,20]})",
       "invalid: calendar.hours must be [start, end]: whole hours from 0 to 24, start before end."},
      {R"({"mode":{"computer":"3day"}})",
       "invalid: calendar.mode.computer must be day, 4day, week, month or schedule."},
      {R"({"popover":{"fields":["@title"]}})",
       "invalid: calendar.popover.fields: \"@title\" is not shown there. Use properties, @date, @collection or @body."},
      {R"({"untimed":null})", "invalid: calendar.untimed must be \"bubbles\" or \"hide\"."},
  };
  // Comparing the full text also checks the fix, since check would append any other one.
  for (const Case& c : cases) EXPECT_EQ(check(c.block), c.want) << c.block;
  // A global collection under "collection" meets the collection resolver's own refusal.
  EXPECT_NE(check(R"({"sources":[{"collection":"Everything"}]})").find("global collection"), std::string::npos);
}

}  // namespace
}  // namespace tw::tools::test_support
