/*
 * Calls resolve_block against a seeded account with a Food collection, a Calories property and one
 * dashboard entry. The fixture places seven meals on and around the edges of a seven-day window
 * and derives the expected sums from the same timestamps. A test either stores dashboard markdown
 * and picks a tile from it, or passes a raw chart, then compares JSON text or single numbers.
 * Storing replaces the whole document, so a block index refers to the dashboard stored last.
 */
#include "core/tools/dashboard/resolve/resolve_block_tool.h"

#include <gtest/gtest.h>

#include "core/core-pure/formula/civil_time.h"
#include "core/json/write.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

namespace t = test_support;

// The ids are fixed so that the tests can write them straight into JSON: the ones ending in f00x
// are collections, f10x properties and f201 the dashboard entry.
constexpr std::string_view kResolveFood = "01890000-0000-7000-8000-00000000f001";
constexpr std::string_view kResolveCalories = "01890000-0000-7000-8000-00000000f101";
constexpr std::string_view kResolveBoards = "01890000-0000-7000-8000-00000000f002";
constexpr std::string_view kResolveBoard = "01890000-0000-7000-8000-00000000f102";
constexpr std::string_view kResolveFoodBoard = "01890000-0000-7000-8000-00000000f201";

// Gives milliseconds since the epoch in UTC, which is why the tests that count meals pass tz UTC.
// A time of 23:59 adds 1439 * 60000 = 86340000 to the start of the day, one minute short of the
// next.
int64_t meal_at(int y, int m, int dd, int hh, int mm) {
  return pure::days_from_civil(y, m, dd) * 86400000 + (hh * 60 + mm) * 60000;
}

// The range is a preset name: "last_7d" gives the block its own window, while "period" makes it
// follow the dashboard's period. The block has no id or title, so its identity in an answer is the
// index alone. Doubled braces are literal braces to fmt::format.
std::string resolve_stat_block(std::string_view range) {
  return fmt::format(
      R"({{"kind":"stat","source":{{"mode":"collection","collection_id":"{}"}},"measure":{{"agg":"sum","property_id":"{}"}},"granularity":"day","range":{{"preset":"{}"}}}})",
      kResolveFood, kResolveCalories, range);
}

// Writes a position comment followed by a fenced block, whose fence word sets the kind of tile.
// With a width of 6, tiles at x=1 and x=7 sit side by side. The closing newline lets tiles be
// joined with a plus sign.
std::string resolve_tile(int x, std::string_view fence, std::string_view body) {
  return fmt::format("<!-- tile: x={} y=1 w=6 h=4 -->\n```{}\n{}\n```\n", x, fence, body);
}

// Every test starts with the same meals and a dashboard entry whose grid is not yet filled; a test
// that needs tiles calls store_dashboard first.
class ResolveBlock : public t::SeededAccountTest {
 protected:
  void SetUp() override {
    t::SeededAccountTest::SetUp();
    // The order matters: a collection has to exist before the properties and entries that name its
    // id.
    ASSERT_TRUE(apply({fmt::format(R"({{"op":"createCollection","id":"{}","name":"Food"}})", kResolveFood),
                       fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Calories","kind":"number"}})",
                                   kResolveCalories, kResolveFood),
                       fmt::format(R"({{"op":"createCollection","id":"{}","name":"Dashboards"}})", kResolveBoards),
                       fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Dashboard","kind":"grid"}})",
                                   kResolveBoard, kResolveBoards),
                       fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Food dashboard"}})",
                                   kResolveFoodBoard, kResolveBoards)}));
    // The window of last_7d on 5 March 2026 is 27 February to 5 March; the one before it 20 to 26
    // February. One meal at each end of the window, one just outside each end, one more before.
    const std::pair<int64_t, int> meals[] = {
        {meal_at(2026, 2, 27, 0, 0), 100},  {meal_at(2026, 3, 5, 23, 59), 200}, {meal_at(2026, 3, 6, 0, 0), 400},
        {meal_at(2026, 2, 26, 23, 59), 800}, {meal_at(2026, 2, 20, 0, 0), 1600}, {meal_at(2026, 2, 19, 23, 59), 3200},
        {meal_at(2026, 2, 1, 12, 0), 700},
    };
    int n = 0;
    for (const auto& [when, kcal] : meals) {
      // The id takes n before the title below raises it, so both carry the same number. The first
      // meal, of 100 kcal, is therefore "meal-0", which the goal test looks up by title.
      const std::string id = fmt::format("01890000-0000-7000-8000-0000000e{:04}", n);
      const std::string title = fmt::format("meal-{}", n++);
      ASSERT_TRUE(apply({fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"{}","date":{{"start":{},"allDay":false}}}})",
                                     id, kResolveFood, title, when),
                         fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"num":{}}}}})", id,
                                     kResolveCalories, kcal)}));
      // The end bound is the first instant after the window, so the meal at 23:59 on 5 March
      // counts and the one at midnight on 6 March does not. That leaves 100 + 200 = 300 in two
      // entries.
      if (when >= meal_at(2026, 2, 27, 0, 0) && when < meal_at(2026, 3, 6, 0, 0)) {
        total_ += kcal;
        ++entries_;
      } else if (when >= meal_at(2026, 2, 20, 0, 0) && when < meal_at(2026, 2, 27, 0, 0)) {
        // The seven days before hold 800 + 1600 = 2400. The meals of 400, 3200 and 700 fall in
        // neither window.
        previous_ += kcal;
      }
    }
  }

  void store_dashboard(const std::string& text) {
    // json::to_text quotes and escapes the markdown, whose line breaks and quotes would otherwise
    // break the JSON of the operation.
    ASSERT_TRUE(apply({fmt::format(
        R"({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":{}}}}})",
        kResolveFoodBoard, kResolveBoard, json::to_text(json::Value(text)))}));
  }

  // After SetUp these are 300, 2400 and 2.
  int total_ = 0, previous_ = 0, entries_ = 0;
};

TEST_F(ResolveBlock, StatOfTheLastSevenDays) {
  store_dashboard(resolve_tile(1, "twk-chart", resolve_stat_block("last_7d")) + resolve_tile(7, "twk-entry", R"({"entry":"x"})"));
  auto answer = call("resolve_block", R"({"entry":"Food dashboard","block":0,"today":"2026-03-05","tz":"UTC"})");
  ASSERT_TRUE(answer) << t::answer_text(answer);
  const json::Value& a = *answer;
  EXPECT_EQ(json::to_text(*a.find("window")), R"({"from":"2026-02-27","to":"2026-03-05"})");
  // The comparison window has the same length and ends the day before the main one begins.
  EXPECT_EQ(json::to_text(*a.find("previous")->find("window")), R"({"from":"2026-02-20","to":"2026-02-26"})");
  EXPECT_EQ(a.find("total")->as_number(), total_);
  EXPECT_EQ(a.find("entries")->as_number(), entries_);
  EXPECT_EQ(a.find("previous")->find("total")->as_number(), previous_);
  // Neither the call nor the dashboard names a step, so the period is the default single day,
  // although the block's own range spans seven.
  EXPECT_EQ(json::to_text(*a.find("period")),
            R"({"anchor":"2026-03-05","from":"2026-03-05","step":"day","to":"2026-03-05"})");
  EXPECT_EQ(json::to_text(*a.find("block")), R"({"index":0})");
  EXPECT_EQ(a.find("today")->as_string(), "2026-03-05");
  EXPECT_EQ(a.find("kind")->as_string(), "stat");

}

TEST_F(ResolveBlock, EntryTilesAndRefusals) {
  store_dashboard(resolve_tile(1, "twk-chart", resolve_stat_block("last_7d")) + resolve_tile(7, "twk-entry", R"({"entry":"x"})"));
  // The unknown zone does no harm here: today is given, the anchor falls back to it and an entry
  // tile has no days to count.
  EXPECT_EQ(call_text("resolve_block", R"({"entry":"Food dashboard","block":1,"today":"2026-03-05","tz":"Mars/Base"})"),
            R"({"block":{"index":1},"kind":"entry","note":"An entry block shows one entry; it has no numbers.",)"
            R"("period":{"anchor":"2026-03-05","from":"2026-03-05","step":"day","to":"2026-03-05"},"today":"2026-03-05"})");
  struct Case {
    std::string_view args;
    std::string want;
  };
  // Block 2 is the first index past the two tiles, -1 is no index at all, and "1" is searched for
  // as a chart id. The anchor case needs a valid block, because the block is picked before the
  // anchor is read. Cases without today run on the current date, which appears in none of the
  // expected texts.
  const Case cases[] = {
      {R"({"entry":"Food dashboard","block":5})",
       "invalid: The dashboard has no block 5 (2 tiles). | Pass a 0-based tile index or a chart id."},
      {R"({"entry":"Food dashboard","block":-1})",
       "invalid: The dashboard has no block -1 (2 tiles). | Pass a 0-based tile index or a chart id."},
      {R"({"entry":"Food dashboard","block":2})",
       "invalid: The dashboard has no block 2 (2 tiles). | Pass a 0-based tile index or a chart id."},
      {R"({"entry":"Food dashboard","block":"1"})",
       "invalid: The dashboard has no block \"1\" (2 tiles). | Pass a 0-based tile index or a chart id."},
      {R"({"entry":"Food dashboard","block":0,"today":"1899-12-31"})",
       "invalid: today 1899-12-31 is outside the years 1900 to 2200. | Pass a day between 1900-01-01 and 2200-12-31."},
      {R"({"entry":"Food dashboard","block":0,"anchor":"March"})", "invalid: anchor \"March\" is not a day. | Use YYYY-MM-DD."},
      {R"({"entry":"Food dashboard"})",
       "invalid: resolve_block needs block with entry. | Pass block: the 0-based tile index, or a chart id."},
      {R"({})",
       "invalid: resolve_block needs a block. | Pass entry (a dashboard) and block (a tile index or chart id), or chart "
       "(a block's JSON)."},
  };
  // The arguments are printed on a mismatch, as they are what tells one case from another.
  for (const Case& c : cases) EXPECT_EQ(call_text("resolve_block", c.args), c.want) << c.args;
}

TEST_F(ResolveBlock, RawChartsPeriodsAndLeadIns) {
  // A chart argument is the block even beside an entry that does not exist.
  const std::string moving = fmt::format(
      R"({{"id":"ma","kind":"line","source":{{"mode":"collection","collection_id":"{}"}},"measure":{{"agg":"sum","property_id":"{}"}},"granularity":"day","range":{{"preset":"last_30d"}},"transform":{{"kind":"moving_average","periods":7}}}})",
      kResolveFood, kResolveCalories);
  auto answer = call("resolve_block", fmt::format(R"({{"entry":"nothing","chart":{},"today":"2026-03-05","tz":"UTC"}})", moving));
  ASSERT_TRUE(answer) << t::answer_text(answer);
  // A raw chart has no tile index, so only its id identifies it.
  EXPECT_EQ(json::to_text(*answer->find("block")), R"({"id":"ma"})");
  // Thirty days counted inclusively: 25 in February from the 4th, and 5 in March.
  EXPECT_EQ(json::to_text(*answer->find("window")), R"({"from":"2026-02-04","to":"2026-03-05"})");
  const json::Array& buckets = answer->find("buckets")->as_array();
  ASSERT_EQ(buckets.size(), 30u);
  // The meal of 1 February lies in the 6-day lead-in: the first bucket averages it over 7 days.
  EXPECT_EQ(json::to_text(buckets[0]), R"({"day":"2026-02-04","entries":0,"raw":0,"value":100})");
  // The last week holds 100 and 200.
  EXPECT_EQ(json::to_text(buckets[29]), R"({"day":"2026-03-05","entries":1,"raw":200,"value":42.857143})");
  // The transformed total is the value of the last bucket, 300 / 7 to six decimals, and not a sum
  // of the averages.
  EXPECT_EQ(answer->find("transformed_total")->as_number(), 42.857143);

  // A custom period of the lead block, anchored on the entry's date.
  store_dashboard("```twk-dashboard\n{\"period\":{\"step\":\"custom\",\"days\":1000,\"start\":\"entry_date\"}}\n```\n" +
                  resolve_tile(1, "twk-chart", resolve_stat_block("period")));
  // The all-day date becomes 1 March, which differs from today, so the expected anchor can only
  // come from the entry.
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"updateEntry","id":"{}","date":{{"start":{},"allDay":true}}}})", kResolveFoodBoard,
                                 meal_at(2026, 3, 1, 0, 0))}));
  // No step, days or anchor is passed, so all three come from the lead block. The stored 1000 days
  // are cut to 366, which counted back inclusively from 1 March 2026 reach 1 March 2025.
  auto custom = call("resolve_block", R"({"entry":"Food dashboard","block":0,"today":"2026-03-05","tz":"Asia/Tokyo"})");
  ASSERT_TRUE(custom) << t::answer_text(custom);
  EXPECT_EQ(json::to_text(*custom->find("period")),
            R"({"anchor":"2026-03-01","days":366,"from":"2025-03-01","step":"custom","to":"2026-03-01"})");
  // A stats block answers only its cells and its header.
  const std::string stats = fmt::format(
      R"({{"kind":"stats","granularity":"day","measure":{{"agg":"count"}},"source":{{"mode":"collection","collection_id":"{}"}},"cells":[{{"label":"kcal","measure":{{"agg":"sum","property_id":"{}"}},"range":{{"preset":"last_7d"}}}},{{"label":"meals"}}]}})",
      kResolveFood, kResolveCalories);
  // The second cell has no measure or range of its own. It takes the block's count and the window
  // of the default day period, while the first cell sums kcal over its own seven days.
  auto cells = call("resolve_block", fmt::format(R"({{"chart":{},"today":"2026-03-05","tz":"UTC"}})", stats));
  ASSERT_TRUE(cells) << t::answer_text(cells);
  std::string keys;
  for (const auto& [k, v] : cells->as_object()) keys += k + " ";
  // Comparing the joined keys pins the whole set, so a stray "total" or "entries" beside the cells
  // would fail the test.
  EXPECT_EQ(keys, "block cells follows granularity kind period today window ");
  const json::Array& list = cells->find("cells")->as_array();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].find("total")->as_number(), total_);
  EXPECT_EQ(json::to_text(*list[1].find("window")), R"({"from":"2026-03-05","to":"2026-03-05"})");
  EXPECT_EQ(list[1].find("total")->as_number(), 1);  // meals on today: a count
  // A block that breaks the schema names every problem.
  const std::string broken = t::answer_text(call("resolve_block", R"({"chart":{"kind":"piechart","colour":"red"}})"));
  // The unknown key and the unknown kind are reported in one message, joined by a semicolon; only
  // these parts of the text are pinned.
  EXPECT_TRUE(broken.starts_with("invalid: The block is not valid: colour: ")) << broken;
  EXPECT_NE(broken.find("; kind: \"piechart\" is not a chart kind"), std::string::npos) << broken;
}

TEST_F(ResolveBlock, SeriesSlicesGoalsOverlaysAndViews) {
  // Two series of the same property, one scaled by 4: their totals over the week are 1200 and 300.
  const std::string donut = fmt::format(
      R"({{"kind":"donut","granularity":"day","source":{{"mode":"collection","collection_id":"{0}"}},"measure":{{"agg":"sum","property_id":"{1}"}},"range":{{"preset":"last_7d"}},"breakdown":{{"by":"series"}},"series":[{{"property_id":"{1}","agg":"sum","label":"four","scale":4}},{{"property_id":"{1}","agg":"sum","label":"one"}}]}})",
      kResolveFood, kResolveCalories);
  auto a = call("resolve_block", fmt::format(R"({{"chart":{},"today":"2026-03-05","tz":"UTC"}})", donut));
  ASSERT_TRUE(a) << t::answer_text(a);
  // Shares are parts of the summed totals: 1200 / 1500 is 80 percent and 300 / 1500 is 20.
  EXPECT_EQ(json::to_text(*a->find("slices")),
            R"([{"label":"four","share":80,"value":1200},{"label":"one","share":20,"value":300}])");
  const json::Array& series = a->find("series")->as_array();
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(series[0].find("total")->as_number(), 1200);
  // The scale changes values but not counts, so two meals remain two entries.
  EXPECT_EQ(series[0].find("entries")->as_number(), 2);
  // Buckets are scaled like the total: the 100 kcal of 27 February become 400.
  EXPECT_EQ(json::to_text(series[0].find("buckets")->as_array()[0]), R"({"day":"2026-02-27","entries":1,"value":400})");
  // A block without a goal still answers the key, with null.
  EXPECT_TRUE(a->find("goal")->is_null());

  // Overlays over the week's buckets (100, five empty days, 200), and a goal read from an entry.
  const std::string bar = fmt::format(
      R"({{"kind":"bar","granularity":"day","source":{{"mode":"collection","collection_id":"{0}"}},"measure":{{"agg":"sum","property_id":"{1}"}},"range":{{"preset":"last_7d"}},"goal":{{"target":{{"entry":"meal-0","property":"{1}"}},"per":"day"}},"overlays":[{{"kind":"max"}},{{"kind":"average","empty":"skip"}},{{"kind":"median"}},{{"kind":"goal"}}]}})",
      kResolveFood, kResolveCalories);
  auto b = call("resolve_block", fmt::format(R"({{"chart":{},"today":"2026-03-05","tz":"UTC"}})", bar));
  ASSERT_TRUE(b) << t::answer_text(b);
  // The average skips the five empty days and gives (100 + 200) / 2 = 150; counting them would
  // give 300 / 7. The median does count them, and the middle of 0, 0, 0, 0, 0, 100, 200 is 0. The
  // goal is the 100 kcal of meal-0.
  EXPECT_EQ(json::to_text(*b->find("overlays")), R"({"average":150,"goal":100,"max":200,"median":0})");
  // The resolved number stands under "target", and the reference it was read from is kept under
  // "from".
  EXPECT_EQ(json::to_text(*b->find("goal")),
            fmt::format(R"({{"from":{{"entry":"meal-0","property":"{}"}},"per":"day","target":100}})", kResolveCalories));

  // A view tile counts the entries of its collection within the dashboard period.
  store_dashboard(resolve_tile(1, "twk-view", fmt::format(R"({{"collection":"{}","view":"nope"}})", kResolveFood)));
  // The week of Thursday 5 March runs from Monday the 2nd to Sunday the 8th, so it holds the meals
  // of 5 and 6 March. The view name "nope" matches nothing and is answered as null, without
  // failing the call.
  EXPECT_EQ(call_text("resolve_block",
                      R"({"entry":"Food dashboard","block":0,"today":"2026-03-05","tz":"UTC","step":"week"})"),
            fmt::format(R"({{"block":{{"index":0}},"collection":"Food","collection_id":"{}","count":2,"follows":false,)"
                        R"("kind":"view","period":{{"anchor":"2026-03-05","from":"2026-03-02","step":"week",)"
                        R"("to":"2026-03-08"}},"today":"2026-03-05","view":null,)"
                        R"("window":{{"from":"2026-03-02","to":"2026-03-08"}}}})",
                        kResolveFood));
}

TEST_F(ResolveBlock, FiltersTransformsAndWeekBuckets) {
  // The extra text is spliced in right after the range, so it has to begin with a comma or be
  // empty.
  auto resolve = [&](std::string_view extra, std::string_view granularity = "day") {
    return call("resolve_block",
                fmt::format(R"({{"chart":{{"kind":"bar","granularity":"{}","source":{{"mode":"collection","collection_id":"{}"}},"measure":{{"agg":"sum","property_id":"{}"}},"range":{{"preset":"last_7d"}}{}}},"today":"2026-03-05","tz":"UTC"}})",
                            granularity, kResolveFood, kResolveCalories, extra));
  };
  // Only the meals above 150 kcal count.
  auto filtered = resolve(fmt::format(R"(,"filters":[{{"property_id":"{}","op":"gt","value":150}}])", kResolveCalories));
  ASSERT_TRUE(filtered) << t::answer_text(filtered);
  // The 100 fails the filter and the 400 lies outside the window, which leaves the 200 of 5 March.
  EXPECT_EQ(filtered->find("total")->as_number(), 200);
  EXPECT_EQ(filtered->find("entries")->as_number(), 1);
  // The text "none" applies no transform; {"kind":"none"} applies one that keeps every value.
  auto plain = resolve(R"(,"transform":"none")");
  ASSERT_TRUE(plain) << t::answer_text(plain);
  // With no transform applied the answer has no "transform" key, and its buckets carry no "raw"
  // beside the value.
  EXPECT_EQ(plain->find("transform"), nullptr);
  EXPECT_EQ(plain->find("buckets")->as_array()[0].find("raw"), nullptr);
  auto kept = resolve(R"(,"transform":{"kind":"none"})");
  ASSERT_TRUE(kept) << t::answer_text(kept);
  EXPECT_EQ(json::to_text(*kept->find("transform")), R"({"kind":"none"})");
  EXPECT_EQ(json::to_text(kept->find("buckets")->as_array()[0]), R"({"day":"2026-02-27","entries":1,"raw":100,"value":100})");
  // This is the last bucket's value, 200, and not the window's sum of 300.
  EXPECT_EQ(kept->find("transformed_total")->as_number(), 200);
  auto cumulative = resolve(R"(,"transform":"cumulative")");
  ASSERT_TRUE(cumulative) << t::answer_text(cumulative);
  // The running sum reaches 100 + 200 on the last day.
  EXPECT_EQ(cumulative->find("transformed_total")->as_number(), 300);
  // A week bucket starts on its Monday, before the window's Friday.
  auto weekly = resolve("", "week");
  ASSERT_TRUE(weekly) << t::answer_text(weekly);
  // A bucket is labelled with its Monday but holds only days inside the window: the 800 of 26
  // February and the 400 of 6 March belong to these weeks and are still left out.
  EXPECT_EQ(json::to_text(*weekly->find("buckets")),
            R"([{"day":"2026-02-23","entries":1,"value":100},{"day":"2026-03-02","entries":1,"value":200}])");
}

}  // namespace
}  // namespace tw::tools
