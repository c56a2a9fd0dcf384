/*
 * Runs aggregate, trend and compare against a seeded account and checks the JSON or the error text
 * they answer with. The fixture adds four runs before each test, and the tests then pass raw JSON
 * arguments by tool name through call, which gives a result to pick members from, or call_text,
 * which gives the whole answer as text. The expected numbers all rest on those runs: October sums
 * to 10 + 32.5 = 42.5 km and November to -4 + -2 = -6 km. Moving a date or changing a distance in
 * SetUp therefore breaks expectations in several tests at once.
 */
#include "core/tools/read/numbers_tools.h"

#include <gtest/gtest.h>

#include "core/core-pure/formula/civil_time.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

namespace t = test_support;

// Fixed ids let later operations address the same entries. SetUp uses all four, and the grouping
// test names kOct5 again to tag that run.
constexpr std::string_view kOct5 = "01890000-0000-7000-8000-00000000c001";
constexpr std::string_view kOct20 = "01890000-0000-7000-8000-00000000c002";
constexpr std::string_view kNov2 = "01890000-0000-7000-8000-00000000c003";
constexpr std::string_view kNov9 = "01890000-0000-7000-8000-00000000c004";

// 00:00 UTC of a day: where an all-day date is held.
int64_t day_ms(int y, int m, int d) { return pure::days_from_civil(y, m, d) * 86400000; }

// The doubled braces are fmt's escape for a literal brace. The title goes in without JSON
// escaping, so it must not hold a quote or a backslash. The entry is all-day, so `day` has to be a
// midnight as day_ms gives it.
std::string run_entry(std::string_view id, std::string_view title, int64_t day) {
  return fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"{}","date":{{"start":{},"allDay":true}}}})",
                     id, t::kRuns, title, day);
}
// The operation names its entry by id, so SetUp lists it right after the createEntry of the same
// run.
std::string distance(std::string_view id, double km) {
  return fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"num":{}}}}})", id, t::kDistance, km);
}

// The November distances are negative on purpose of the arithmetic: they give compare a base below
// zero, where the sign of the percentage is easy to get wrong. The days are spread so that each
// run falls in a week of its own, which makes the per-week averages simple to work out by hand.
class NumbersTools : public t::SeededAccountTest {
 protected:
  // The base SetUp runs first because the four runs are added to the account it seeds. A failed
  // ASSERT here is fatal, and GoogleTest then skips the test body, so no test goes on to compare
  // numbers over missing runs.
  void SetUp() override {
    t::SeededAccountTest::SetUp();
    // Two runs in October (a Monday and a Tuesday), and two in November for the comparisons.
    ASSERT_TRUE(apply({run_entry(kOct5, "Oct 5", day_ms(2026, 10, 5)), distance(kOct5, 10),
                       run_entry(kOct20, "Oct 20", day_ms(2026, 10, 20)), distance(kOct20, 32.5),
                       run_entry(kNov2, "Nov 2", day_ms(2026, 11, 2)), distance(kNov2, -4),
                       run_entry(kNov9, "Nov 9", day_ms(2026, 11, 9)), distance(kNov9, -2)}));
  }
  // Gives the two leading members without an opening brace, so callers put "{" before it and the
  // remaining members after it. The argument is appended as it stands, with no comma added.
  std::string head(std::string_view fn) const {
    return fmt::format(R"("collection":"Runs","collection_id":"{}")", t::kRuns) + std::string(fn);
  }
};

// The collection and the property are typed in lower case, while the answer carries their stored
// names and ids. The value is 10 + 32.5 = 42.5 over 2 entries. Comparing the whole text also pins
// the order of the keys, the number format and the wording of the computation line, so a change to
// any of these shows up here.
TEST_F(NumbersTools, AggregateSumCarriesItsComputation) {
  EXPECT_EQ(call_text("aggregate",
                      R"({"collection":"runs","fn":"sum","property":"distance","from":"2026-10-01","to":"2026-10-31"})"),
            fmt::format(R"({{"collection":"Runs","collection_id":"{}","computation":"42.5 km · 2 entries · Runs · )"
                        R"(2026-10-01 to 2026-10-31 · sum of Distance","count":2,"fn":"sum","groups":[],)"
                        R"("property":"Distance","property_id":"{}","range":"2026-10-01 to 2026-10-31","unit":"km",)"
                        R"("value":42.5}})",
                        t::kRuns, t::kDistance));
}

// Without from and to the range reads "all time", and the total is 4 + 2 = 6. A count has neither
// property nor unit: those members stay in the answer as null instead of being dropped, and the
// computation starts with a bare 6.
TEST_F(NumbersTools, AggregateCountOverAllTime) {
  // The seeded account has two runs of its own beside the four above.
  EXPECT_EQ(call_text("aggregate", R"({"collection":"Runs","fn":"count"})"),
            fmt::format(R"({{"collection":"Runs","collection_id":"{}","computation":"6 · 6 entries · Runs · all time · )"
                        R"(count","count":6,"fn":"count","groups":[],"property":null,"property_id":null,)"
                        R"("range":"all time","unit":null,"value":6}})",
                        t::kRuns));
}

// Only the run of 5 October gets the tag, so its group must hold 1 entry and the value 10, not the
// month's 42.5. The group is found by its key because the test leaves open which other groups come
// back and in what order.
TEST_F(NumbersTools, AggregateGroupsByAResolvedProperty) {
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"addMember","entryId":"{}","propertyId":"{}","kind":"tag","memberId":"{}"}})",
                                 kOct5, t::kLabels, t::kHard)}));
  auto r = call("aggregate", R"({"collection":"Runs","fn":"sum","property":"Distance","group_by":"tags",)"
                             R"("from":"2026-10-01","to":"2026-10-31"})");
  ASSERT_TRUE(r) << r.error().text();
  const json::Array& groups = r->find("groups")->as_array();
  ASSERT_FALSE(groups.empty());
  // Without this flag the test would pass when the tagged group is missing, since the loop would
  // simply never reach its EXPECT.
  bool hard_found = false;
  for (const json::Value& g : groups) {
    if (g.find("key")->as_string() == t::kHard) {
      hard_found = true;
      EXPECT_EQ(json::to_text(g), fmt::format(R"({{"count":1,"key":"{}","label":"Hard","value":10}})", t::kHard));
    }
  }
  EXPECT_TRUE(hard_found) << json::to_text(*r);
}

TEST_F(NumbersTools, GlobalCollectionsTakeFieldNamesAsTyped) {
  // "Everything" has no field named Distance: the text goes to the engine, which matches it in
  // each member collection.
  auto r = call("aggregate", R"({"collection":"Everything","fn":"sum","property":"Distance","group_by":"@collection"})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->find("property")->as_string(), "Distance");
  // For this collection property_id repeats the typed text and is not the id of a property, so a
  // reader of the answer cannot count on finding an id there.
  EXPECT_EQ(r->find("property_id")->as_string(), "Distance");
  EXPECT_EQ(r->find("collection")->as_string(), "Everything");
  EXPECT_EQ(r->find("collection_id")->as_string(), t::kEverything);
}

TEST_F(NumbersTools, AveragePerWeekSkipsOrCountsEmptyWeeks) {
  // October's weeks start on Monday 2026-09-28; only the weeks of 5 and 19 October hold a run.
  const std::string base =
      R"({"collection":"Runs","fn":"average_per_period","property":"Distance","from":"2026-10-01","to":"2026-10-31","per":"week")";
  // The base text is left without its closing brace so that the second call can add one more
  // argument. By default empty weeks are skipped: the sum of 42.5 is divided by the 2 weeks that
  // hold a run, which gives 21.25. The answer reports both the choice ("empty":"skip") and the
  // divisor ("periods":2).
  EXPECT_EQ(call_text("aggregate", base + "}"),
            "{" + head("") + R"(,"computation":"21.25 km · 2 entries · Runs · 2026-10-01 to 2026-10-31 · average per week )"
                       R"(over 2 weeks (empty ones skipped) of the sum of Distance","count":2,"empty":"skip",)"
                       R"("fn":"average_per_period","groups":[],"per":"week","periods":2,"property":"Distance",)" +
                fmt::format(R"("property_id":"{}","range":"2026-10-01 to 2026-10-31","unit":"km","value":21.25}})",
                            t::kDistance));
  // With "zero" the empty weeks count too. The range touches the weeks starting 28 September and
  // 5, 12, 19 and 26 October, so the divisor is 5 and 42.5 / 5 = 8.5. The first week counts
  // although only part of it lies in the range.
  auto zero = call("aggregate", base + R"(,"empty":"zero"})");
  ASSERT_TRUE(zero) << zero.error().text();
  EXPECT_EQ(json::to_text(*zero->find("value")), "8.5");
  EXPECT_EQ(json::to_text(*zero->find("periods")), "5");
  // Without a property the entries are counted: one run in each of the two weeks.
  auto counts = call("aggregate", R"({"collection":"Runs","fn":"average_per_period","from":"2026-10-01","to":"2026-10-31","per":"week"})");
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(json::to_text(*counts->find("value")), "1");
  EXPECT_EQ(counts->find("computation")->as_string(),
            "1 · 2 entries · Runs · 2026-10-01 to 2026-10-31 · average per week over 2 weeks (empty ones skipped) of "
            "the count");
}

// Each case is one faulty call and the text it must answer with. Several cases hold more than one
// fault, which pins the order of the checks: moving a check in the tools can change the message
// reported even when every check is still there.
TEST_F(NumbersTools, ArgumentFaultsStopBeforeAnyNumber) {
  struct Case {
    std::string_view tool;
    std::string_view args;
    // Sets how strictly the answer is compared: no text asks only for a notFound error, text
    // ending in "| " is a prefix and leaves the advice after it open, and other text must match
    // exactly.
    std::string_view want;
  };
  // The first case groups by an unknown name and gives no dates, yet the refusal of group_by must
  // win, so it comes before both name lookup and the range check. The third passes per and empty
  // together with sum, and per is the one reported. The first trend case has instants for from and
  // to where average_per_period asks for days, but the year granularity is refused first.
  const Case cases[] = {
      {"aggregate", R"({"collection":"Runs","fn":"average_per_period","group_by":"nothing at all"})",
       "invalid: average_per_period takes no group_by. | Leave group_by out, or call it once per group with where."},
      {"aggregate", R"({"collection":"Runs","fn":"sum","property":"Distance","per":"week"})",
       "invalid: per only goes with fn average_per_period. | Leave per out, or use fn average_per_period."},
      {"aggregate", R"({"collection":"Runs","fn":"sum","property":"Distance","empty":"zero","per":"day"})",
       "invalid: per only goes with fn average_per_period. | Leave per out, or use fn average_per_period."},
      {"aggregate", R"({"collection":"Runs","fn":"count","empty":"zero"})",
       "invalid: empty only goes with fn average_per_period. | Leave empty out, or use fn average_per_period."},
      {"aggregate", R"({"collection":"Runs","fn":"average_per_period","from":"2026-10-01"})",
       "invalid: average_per_period needs from and to as two days, from on or before to. | Pass from and to as "
       "YYYY-MM-DD: the periods are counted between them."},
      {"aggregate", R"({"collection":"Runs","fn":"average_per_period","from":"2026-10-31","to":"2026-10-01"})",
       "invalid: average_per_period's from and to starts on 2026-10-31, after it ends on 2026-10-01. | Pass from on "
       "or before to."},
      {"aggregate", R"({"collection":"Runs","fn":"average_per_period","from":"1899-12-31","to":"2026-10-01"})",
       "invalid: average_per_period's from and to from 1899-12-31 is outside the years 1900 to 2200. | Pass a day "
       "between 1900-01-01 and 2200-12-31."},
      {"aggregate", R"({"collection":"Runs","fn":"total"})",
       R"(invalid: aggregate: "fn" cannot be "total". | Use one of: "count", "countValues", "sum", "average", "median", "min", "max", "first", "last", "streak", "days", "average_per_period".)"},
      {"aggregate", R"({"collection":"Runs","fn":"sum","property":"Pace"})", ""},
      {"trend", R"({"collection":"Runs","fn":"average_per_period","granularity":"year","from":"2026-10-01T10:00:00Z","to":"2026-10-31T10:00:00Z"})",
       "invalid: average_per_period goes per day, week or month, not per year. | Use granularity day, week or month."},
      {"trend", R"({"collection":"Runs","fn":"sum","granularity":"quarter","from":"2026-10-01","to":"2026-10-31"})",
       R"(invalid: trend: "granularity" cannot be "quarter". | Use one of: "day", "week", "month", "year".)"},
      {"compare", R"({"collection":"Runs","fn":"sum","a":{"from":"2026-10-01"}})", R"(invalid: compare needs "b". | )"},
      {"compare", R"({"collection":"Runs","fn":"sum","a":{},"b":{"to":"2026-10-31"}})",
       R"(invalid: Period "a" has no from or to. | Pass "a": {"from": "2026-10-01", "to": "2026-10-31"}.)"},
      {"compare", R"({"collection":"Runs","fn":"average_per_period","a":{"from":"2026-10-01"},"b":{"to":"2026-10-31"}})",
       "invalid: average_per_period needs period a as two days, from on or before to. | Pass from and to as "
       "YYYY-MM-DD: the periods are counted between them."},
  };
  for (const Case& c : cases) {
    const std::string got = call_text(c.tool, c.args);
    if (c.want.empty()) {
      EXPECT_TRUE(got.starts_with("notFound: ")) << got;
    } else if (c.want.ends_with("| ")) {
      // This branch serves the compare call without "b", where the fault is fixed and the advice
      // after the bar is not. On failure the arguments are printed, as the table gives its cases
      // no names.
      EXPECT_TRUE(got.starts_with(c.want)) << c.args << "\n" << got;
    } else {
      EXPECT_EQ(got, c.want) << c.args;
    }
  }
}

// Leaving out granularity gives months. September has no runs but keeps its place as a point with
// count 0 and a null value, so the points stay evenly spaced and an empty month is not mistaken
// for a sum of 0. October is 42.5 and November -4 + -2 = -6.
TEST_F(NumbersTools, TrendDefaultsToMonths) {
  auto r = call("trend", R"({"collection":"Runs","fn":"sum","property":"Distance","from":"2026-09-01","to":"2026-11-30","tz":"UTC"})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->find("granularity")->as_string(), "month");
  EXPECT_EQ(json::to_text(*r->find("points")),
            R"([{"count":0,"label":"Sep 2026","start":"2026-09-01T00:00:00+00:00","value":null},)"
            R"({"count":2,"label":"Oct 2026","start":"2026-10-01T00:00:00+00:00","value":42.5},)"
            R"({"count":2,"label":"Nov 2026","start":"2026-11-01T00:00:00+00:00","value":-6}])");
  EXPECT_EQ(r->find("range")->as_string(), "2026-09-01 to 2026-11-30");
  // An argument named bucket is the granularity.
  auto weeks = call("trend", R"({"collection":"Runs","fn":"count","bucket":"week","from":"2026-10-01","to":"2026-10-31"})");
  ASSERT_TRUE(weeks) << weeks.error().text();
  EXPECT_EQ(weeks->find("granularity")->as_string(), "week");
}

// A range that ends before it starts is refused, naming both days, rather than answered as an
// empty, flat trend; the other tools that read from and to share the rule.
TEST_F(NumbersTools, ARangeThatEndsBeforeItStartsIsRefused) {
  // One text serves both calls below, so trend and aggregate must word the refusal alike. Its
  // advice gives the same two days in swapped order, as a call that would be accepted.
  const std::string want =
      "invalid: from 2026-11-30 is after to 2026-09-01. | Pass from on or before to, as from 2026-09-01 and to "
      "2026-11-30.";
  EXPECT_EQ(call_text("trend", R"({"collection":"Runs","fn":"sum","property":"Distance","from":"2026-11-30",)"
                               R"("to":"2026-09-01","tz":"UTC"})"),
            want);
  EXPECT_EQ(call_text("aggregate", R"({"collection":"Runs","fn":"sum","property":"Distance","from":"2026-11-30",)"
                                   R"("to":"2026-09-01","tz":"UTC"})"),
            want);
  // One day, given as both ends, is a range of that day.
  auto one_day = call("trend", R"({"collection":"Runs","fn":"count","from":"2026-10-05","to":"2026-10-05","tz":"UTC"})");
  EXPECT_TRUE(one_day) << one_day.error().text();
}

// With week buckets the average is per day, as "per" in the answer shows. The last bucket holds
// one run of 32.5 on one day that is not empty, so its value is 32.5 / 1. The two buckets without
// runs have null values, and with a single valued point slope and direction are null. The starts
// are plain days here, unlike the instants of the monthly sum.
TEST_F(NumbersTools, TrendAveragePerDayInWeeksFromAWednesday) {
  // The first bucket starts on Monday 2026-10-05, but only the days from Wednesday on count: the
  // run of 5 October is outside.
  EXPECT_EQ(call_text("trend", R"({"collection":"Runs","fn":"average_per_period","property":"Distance",)"
                               R"("granularity":"week","from":"2026-10-07","to":"2026-10-20"})"),
            "{" + head("") +
                R"(,"direction":null,"empty":"skip","fn":"average_per_period","granularity":"week",)"
                R"("per":"day","points":[{"count":0,"label":"2026-10-05","start":"2026-10-05","value":null},)"
                R"({"count":0,"label":"2026-10-12","start":"2026-10-12","value":null},)"
                R"({"count":1,"label":"2026-10-19","start":"2026-10-19","value":32.5}],"property":"Distance",)" +
                fmt::format(R"("property_id":"{}","range":"2026-10-07 to 2026-10-20","slope":null,"unit":"km"}})",
                            t::kDistance));
}

// The change is b minus a: -2 - (-4) = 2. The percentage is taken from the size of a, 2 / 4 * 100
// = 50. Dividing by -4 itself would give -50 and make a rise read as a fall.
TEST_F(NumbersTools, CompareChangeAndPercent) {
  // a: -4 (the week of 2 November), b: -2 (the week of 9 November).
  auto r = call("compare", R"({"collection":"Runs","fn":"sum","property":"Distance",)"
                           R"("a":{"from":"2026-11-02","to":"2026-11-08"},"b":{"from":"2026-11-09","to":"2026-11-15"}})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(json::to_text(*r->find("change")), "2");
  EXPECT_EQ(json::to_text(*r->find("change_percent")), "50");
  EXPECT_EQ(json::to_text(*r->find("a")),
            R"({"computation":"-4 km · 1 entries · Runs · 2026-11-02 to 2026-11-08 · sum of Distance","count":1,)"
            R"("range":"2026-11-02 to 2026-11-08","value":-4})");
  // Each period carries its own range inside a and b, so there must be none at the top level.
  EXPECT_EQ(r->find("range"), nullptr);
  // A count over a week without runs is 0: the change is there, its percent is not.
  auto zero = call("compare", R"({"collection":"Runs","fn":"count",)"
                              R"("a":{"from":"2026-11-16","to":"2026-11-22"},"b":{"from":"2026-11-09","to":"2026-11-15"}})");
  // Here a is 0 and b is 1, so the change is 1. A percentage would need a division by 0, so it is
  // null.
  ASSERT_TRUE(zero) << zero.error().text();
  EXPECT_EQ(json::to_text(*zero->find("change")), "1");
  EXPECT_EQ(json::to_text(*zero->find("change_percent")), "null");
  // A sum over no runs has no value, so neither has the change.
  auto none = call("compare", R"({"collection":"Runs","fn":"sum","property":"Distance",)"
                              R"("a":{"from":"2026-11-16","to":"2026-11-22"},"b":{"from":"2026-11-09","to":"2026-11-15"}})");
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(json::to_text(*none->find("change")), "null");
}

// Period a is 42.5 / 2 = 21.25 and period b is (-4 + -2) / 2 = -3, so the change is -3 - 21.25 =
// -24.25. Each period reports its own number of weeks, while per and unit hold for both and stand
// at the top level.
TEST_F(NumbersTools, CompareAveragePerPeriod) {
  auto r = call("compare", R"({"collection":"Runs","fn":"average_per_period","property":"Distance","per":"week",)"
                           R"("a":{"from":"2026-10-01","to":"2026-10-31"},"b":{"from":"2026-11-01","to":"2026-11-30"}})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(json::to_text(*r->find("a")),
            R"({"computation":"21.25 km · 2 entries · Runs · 2026-10-01 to 2026-10-31 · average per week over 2 )"
            R"(weeks (empty ones skipped) of the sum of Distance","count":2,"periods":2,)"
            R"("range":"2026-10-01 to 2026-10-31","value":21.25})");
  EXPECT_EQ(json::to_text(*r->find("b")->find("value")), "-3");
  EXPECT_EQ(json::to_text(*r->find("change")), "-24.25");
  // The percentage, about -114.12, has no short decimal form. The expected text comes from the
  // same arithmetic and the same JSON writer, so the test does not depend on digits copied by
  // hand.
  EXPECT_EQ(json::to_text(*r->find("change_percent")), json::to_text(json::Value(-24.25 / 21.25 * 100)));
  EXPECT_EQ(r->find("per")->as_string(), "week");
  EXPECT_EQ(r->find("unit")->as_string(), "km");
}

}  // namespace
}  // namespace tw::tools
