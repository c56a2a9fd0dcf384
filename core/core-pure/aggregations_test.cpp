/*
 * Checks the aggregation functions against hand-worked numbers, and the running totals against the
 * list statistics. Some tests pass bare AggItem lists to aggregate_items, to control instants and
 * gaps directly. The others fill an AggregationsFixture with entries and go through
 * aggregate_range, compare_periods or the grouping functions, so the reading of cells and dates is
 * covered too. Time comes from the fixture's context, which a test may change between calls.
 */
#include "core/core-pure/aggregations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/formula/statistics.h"
#include "core/core-pure/read_records_test_support.h"
#include "core/core-pure/view_footers_test_support.h"

namespace tw::pure {
namespace {

using test_support::MemoryRows;
using namespace footer_testing;
// Stands for a missing number, range, key or range end in the tables and calls below.
constexpr std::nullopt_t none = std::nullopt;
// Milliseconds in a day: 24 * 60 * 60 * 1000 = 86,400,000.
constexpr int64_t kAggregationsDay = 86400000;

// The clock is fixed at noon UTC on 10 June 2024, so a streak without a range end does not depend
// on the day the tests run.
struct AggregationsFixture {
  MemoryRows rows;
  TimeContext context{.now_ms = utc_ms(2024, 6, 10, 12), .zone = TimeZone::utc()};
  // Points at entries owned by `rows`. Tests also hold the references add() returns while adding
  // more, so `rows` must keep its entries at fixed addresses.
  std::vector<const ReadEntry*> entries;

  AggregationsFixture() {
    // The properties belong to the same collection that add() puts its entries in; otherwise their
    // keys would not apply to those entries.
    rows.add_property("c", "n", "Amount", PropertyKind::Number);
    rows.add_property("c", "cb", "Done", PropertyKind::Checkbox);
    rows.add_property("c", "t", "Label", PropertyKind::Text);
    rows.add_property("c", "tags", "Tags", PropertyKind::Tags);
    rows.add_property("c", "rel", "Links", PropertyKind::Relation);
    rows.add_property("c", "d", "Due", PropertyKind::Date);
    rows.add_property("c", "j", "Data", PropertyKind::Json);
  }

  ReadEntry& add(int64_t date, std::optional<double> n = none) {
    // The id is made from the list's size before the entry goes in, so it differs from one entry
    // to the next.
    ReadEntry& e = rows.add_entry("e" + std::to_string(rows.entry_list.size()), "c");
    e.row.date_start = date;
    // Without a number no value is stored at all, which is how the tests make a gap.
    if (n) e.values["n"] = RowValue().num(*n);
    entries.push_back(&e);
    return e;
  }

  // Reads `context` at the time of the call, so a zone or clock changed after the entries were
  // added takes effect. Passing none as the key asks for a calculation without a field.
  AggValue range(AggKind kind, std::optional<DateRange> r, std::optional<std::string_view> key = "n") const {
    return aggregate_range(entries, key, kind, r, rows, context);
  }
};

// The calculations that keep running totals give exactly what the statistics give over the
// list of numbers in instant order: signed zeros, non-finite numbers among them, an overflowing
// sum, ties of the least and greatest.
TEST(Aggregations, RunningTotalsGiveWhatTheListGives) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the third and fourth lists the two zeros compare equal, so min and max must return
  // whichever comes first, sign included. In {1e308, 1e308, -1e308} the running sum becomes
  // infinite at the second number and stays so, giving no sum although the exact total would fit.
  // The last list repeats its greatest and least number among gaps.
  const std::vector<std::vector<std::optional<double>>> lists = {
      {},
      {none, none},
      {0.0, -0.0},
      {-0.0, 0.0},
      {-0.0, -0.0},
      {-0.0},
      {nan, inf, -inf},
      {1e308, 1e308, none},
      {1e308, 1e308, -1e308},
      {0.1, 0.2, 0.3, nan, 5, -2.5, none, 5, -2.5},
  };
  for (size_t l = 0; l < lists.size(); ++l) {
    std::vector<AggItem> items;
    NumberList numbers;
    for (size_t i = 0; i < lists[l].size(); ++i) {
      // The index serves as the instant, so the items are already in time order and equal instants
      // do not occur.
      items.push_back(AggItem{static_cast<int64_t>(i), lists[l][i]});
      if (lists[l][i] && std::isfinite(*lists[l][i])) numbers.push_back(*lists[l][i]);
    }
    // Plain equality treats 0.0 and -0.0 as the same. The hexadecimal form shows the sign and the
    // exact digits, so a difference in the last bit fails the test as well.
    const auto bits = [](const std::optional<double>& x) { return x ? fmt::format("{:a}", *x) : "none"; };
    // Looks at the iterator only after the empty check, because min_element and max_element return
    // end() for an empty list. The Last row picks its iterator with a condition for the same
    // reason: end() - 1 is not valid on an empty list.
    const auto pick = [&](auto it) -> std::optional<double> {
      if (numbers.empty()) return none;
      return *it;
    };
    const std::pair<AggKind, std::optional<double>> expected[] = {
        {AggKind::Count, static_cast<double>(items.size())},
        {AggKind::CountValues, static_cast<double>(numbers.size())},
        {AggKind::Sum, stat_sum(numbers)},
        {AggKind::Average, stat_mean(numbers)},
        {AggKind::Min, pick(std::min_element(numbers.begin(), numbers.end()))},
        {AggKind::Max, pick(std::max_element(numbers.begin(), numbers.end()))},
        {AggKind::First, pick(numbers.begin())},
        {AggKind::Last, pick(numbers.empty() ? numbers.end() : numbers.end() - 1)},
    };
    for (const auto& [kind, want] : expected) {
      ASSERT_TRUE(agg_kind_accumulates(kind));
      // The end of 0 and the zone have no influence here, as the accumulating kinds use neither.
      EXPECT_EQ(bits(aggregate_items(kind, items, 0, TimeZone::utc())), bits(want)) << agg_kind_name(kind) << " list " << l;
      AggAccumulator accumulator;
      // The same numbers go three ways: through aggregate_items, one by one through add(), and as
      // a plain run through accumulate_numbers. The results must agree to the bit, so that callers
      // can pick any of the three.
      for (const AggItem& item : items) accumulator.add(item.value.value_or(kNoNumber));
      EXPECT_EQ(bits(accumulator.result(kind)), bits(want)) << agg_kind_name(kind) << " list " << l;
      std::vector<double> fed;
      for (const AggItem& item : items) fed.push_back(item.value.value_or(kNoNumber));
      EXPECT_EQ(bits(accumulate_numbers(kind, fed)), bits(want)) << agg_kind_name(kind) << " list " << l;
    }
  }
  // With the eight kinds in the table above, these three complete the eleven of the enum.
  for (const AggKind kind : {AggKind::Median, AggKind::Streak, AggKind::Days}) EXPECT_FALSE(agg_kind_accumulates(kind));
}

TEST(Aggregations, KindNames) {
  EXPECT_EQ(agg_kind_name(AggKind::CountValues), "countValues");
  EXPECT_EQ(agg_kind_from_name("streak"), AggKind::Streak);
  EXPECT_EQ(agg_kind_from_name("days"), AggKind::Days);
  // Names are matched with their case, so the enumerator's spelling is not accepted.
  EXPECT_FALSE(agg_kind_from_name("Count").has_value());
}

TEST(Aggregations, EveryKindOverItems) {
  // Listed out of time order: 3 on 2 June, 1 on 1 June (earliest), a gap on 3 June, 4 and 2 on 4 June.
  const std::vector<AggItem> items = {
      {utc_ms(2024, 6, 2), 3.0}, {utc_ms(2024, 6, 1), 1.0},  {utc_ms(2024, 6, 3), none},
      {utc_ms(2024, 6, 4), 4.0}, {utc_ms(2024, 6, 4, 1), 2.0}, {utc_ms(2024, 6, 4), std::numeric_limits<double>::infinity()},
  };
  // Midnight starting 5 June makes 4 June the last day of the streak.
  const int64_t end = utc_ms(2024, 6, 5);
  struct Case {
    AggKind kind;
    std::optional<double> full, empty;
  };
  // Count takes in the gap and the infinity, 6 in all, while four finite numbers remain: 3 + 1 + 4
  // + 2 = 10, and 10 / 4 = 2.5. The median lies between 2 and 3. Last is 2 because it stands an
  // hour after the 4. The streak is 4 since 3 June has an entry, even though that entry has no
  // number. Over no items the counting kinds give 0 and the others nothing.
  const Case cases[] = {
      {AggKind::Count, 6, 0},      {AggKind::CountValues, 4, 0}, {AggKind::Sum, 10, none},
      {AggKind::Average, 2.5, none}, {AggKind::Median, 2.5, none},  {AggKind::Min, 1, none},
      {AggKind::Max, 4, none},     {AggKind::First, 1, none},    {AggKind::Last, 2, none},
      {AggKind::Streak, 4, 0},     {AggKind::Days, 4, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(aggregate_items(c.kind, items, end, TimeZone::utc()), c.full) << agg_kind_name(c.kind);
    EXPECT_EQ(aggregate_items(c.kind, {}, end, TimeZone::utc()), c.empty) << agg_kind_name(c.kind);
  }
}

TEST(Aggregations, EqualInstantsKeepTheEntriesOrder) {
  const int64_t t = utc_ms(2024, 6, 1);
  // The latest item is listed first, so the sort has to run, and the three items at t show that it
  // keeps their order.
  const std::vector<AggItem> items = {{t + 5, 9.0}, {t, 1.0}, {t, 2.0}, {t, none}};
  EXPECT_EQ(aggregate_items(AggKind::First, items, t + kAggregationsDay, TimeZone::utc()), 1.0);
  EXPECT_EQ(aggregate_items(AggKind::Last, items, t + kAggregationsDay, TimeZone::utc()), 9.0);
  // Equal instants count as sorted already, so this list is used without a copy.
  const std::vector<AggItem> tied = {{t, 1.0}, {t, 2.0}};
  EXPECT_EQ(aggregate_items(AggKind::Last, tied, t + kAggregationsDay, TimeZone::utc()), 2.0);
}

TEST(Aggregations, Streaks) {
  // None of the items has a number, since a streak depends on instants alone. The oldest is listed
  // last to show that order does not matter.
  const std::vector<AggItem> items = {{utc_ms(2024, 6, 1, 9), none}, {utc_ms(2024, 6, 2, 23), none},
                                      {utc_ms(2024, 6, 3), none},    {utc_ms(2024, 5, 30), none}};
  struct Case {
    int64_t end;
    double streak;
  };
  const Case cases[] = {
      {utc_ms(2024, 6, 4), 3},  // ends with June 3
      {utc_ms(2024, 6, 5), 3},  // June 4 has no entry yet: skipped
      {utc_ms(2024, 6, 6), 0},  // June 4 and 5 empty: broken
      {utc_ms(2024, 6, 3), 2},  // range ends before June 3
      {utc_ms(2024, 6, 1), 1},  // May 30 alone (May 31 skipped)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(aggregate_items(AggKind::Streak, items, c.end, TimeZone::utc()), c.streak) << c.end;
  }
  // Days in the zone: 23:00 UTC on 2 June is already 3 June in Tokyo, so June 2 is missing there.
  const TimeZone tokyo = *TimeZone::from_name("Asia/Tokyo");
  // Tokyo is nine hours ahead of UTC, so this end is midnight starting 4 June there and the last
  // day is 3 June. It has two entries, the day before has none, and the streak is 1.
  EXPECT_EQ(aggregate_items(AggKind::Streak, items, utc_ms(2024, 6, 3, 15), tokyo), 1);
  // In Tokyo the entries fall on 30 May, 1 June and 3 June. The end of 0 shows that Days pays no
  // attention to it.
  EXPECT_EQ(aggregate_items(AggKind::Days, items, 0, tokyo), 3);
  // At the start of the supported instants: an end at the smallest count reads as the first
  // supported day, and the count back stops there.
  const std::vector<AggItem> oldest = {{kMinInstantMs, none}, {kMinInstantMs + kAggregationsDay, none}};
  // The end lies two days after the oldest entry, so both days count.
  EXPECT_EQ(aggregate_items(AggKind::Streak, oldest, kMinInstantMs + 2 * kAggregationsDay, TimeZone::utc()), 2);
  EXPECT_EQ(aggregate_items(AggKind::Streak, oldest, std::numeric_limits<int64_t>::min(), TimeZone::utc()), 1);
}

TEST(Aggregations, RangesAndCounts) {
  AggregationsFixture f;
  f.add(utc_ms(2024, 6, 1), 1);
  f.add(utc_ms(2024, 6, 2), 2);
  f.add(utc_ms(2024, 6, 3), 4);
  const DateRange june2{utc_ms(2024, 6, 2), utc_ms(2024, 6, 3)};  // the end is exclusive
  // The entry at midnight starting 3 June is on the excluded end, which leaves the 2 alone.
  EXPECT_EQ(f.range(AggKind::Sum, june2), (AggValue{2.0, june2, 1}));
  EXPECT_EQ(f.range(AggKind::Sum, none), (AggValue{7.0, none, 3}));
  const DateRange later{utc_ms(2025, 1, 1), none};
  // An empty range still answers with the range asked for. Its Count is 0 while its Sum is
  // nothing, so no entries is not mistaken for a total of zero.
  EXPECT_EQ(f.range(AggKind::Count, later), (AggValue{0.0, later, 0}));
  EXPECT_EQ(f.range(AggKind::Sum, later), (AggValue{none, later, 0}));
  EXPECT_EQ(f.range(AggKind::Streak, later, none).value, 0.0);
  // Without a range the streak counts back from now (10 June): no entry since 3 June.
  EXPECT_EQ(f.range(AggKind::Streak, none).value, 0.0);
  // 4 June has no entry by 08:00 and is passed over, which leaves 3, 2 and 1 June.
  f.context.now_ms = utc_ms(2024, 6, 4, 8);
  EXPECT_EQ(f.range(AggKind::Streak, none).value, 3.0);
}

TEST(Aggregations, FirstAndLastFollowInstants) {
  AggregationsFixture f;
  // Added in the reverse of time order, so an answer taken by position would swap the two results.
  f.add(utc_ms(2024, 6, 5), 50);
  f.add(utc_ms(2024, 6, 1), 10);
  EXPECT_EQ(f.range(AggKind::First, none).value, 10.0);
  EXPECT_EQ(f.range(AggKind::Last, none).value, 50.0);
}

TEST(Aggregations, AllDayEntriesCountFromLocalMidnight) {
  AggregationsFixture f;
  f.context.zone = *TimeZone::from_name("America/Los_Angeles");
  // Los Angeles is seven hours behind UTC in May, which puts local midnight of 1 May at 07:00 UTC.
  ReadEntry& e = f.add(utc_ms(2024, 5, 1), 1);
  e.row.all_day = true;  // placed at 07:00 UTC, local midnight
  // The entry is exactly on the border of these two ranges: inside as the start of the first,
  // outside as the end of the second.
  EXPECT_EQ(f.range(AggKind::Count, DateRange{utc_ms(2024, 5, 1, 7), utc_ms(2024, 5, 1, 8)}).count, 1u);
  EXPECT_EQ(f.range(AggKind::Count, DateRange{utc_ms(2024, 5, 1), utc_ms(2024, 5, 1, 7)}).count, 0u);
  // A timed date recorded in Paris keeps its wall-clock time (15:00) in the reader's zone.
  ReadEntry& g = f.add(utc_ms(2024, 5, 1, 13), 1);
  // Paris is two hours ahead of UTC in May, so 13:00 UTC reads 15:00 there, and that clock time is
  // then placed in the reader's zone.
  g.row.date_tz = "Europe/Paris";
  f.context.zone = TimeZone::utc();
  EXPECT_EQ(entry_date_instant(g, f.context.zone), utc_ms(2024, 5, 1, 15));
}

TEST(Aggregations, CheckboxValues) {
  AggregationsFixture f;
  f.add(utc_ms(2024, 6, 1)).values["cb"] = RowValue().boolean(true);
  f.add(utc_ms(2024, 6, 2)).values["cb"] = RowValue().boolean(false);
  f.add(utc_ms(2024, 6, 3));  // no row: the cell is false
  f.add(utc_ms(2024, 6, 4)).values["cb"] = RowValue().boolean(true);
  // 1 + 0 + 0 + 1 = 2, and over four values the average is 0.5. The entry without a stored value
  // takes part as a 0 and is not a gap, which is why CountValues is 4.
  EXPECT_EQ(f.range(AggKind::Sum, none, "cb").value, 2.0);
  EXPECT_EQ(f.range(AggKind::Average, none, "cb").value, 0.5);
  EXPECT_EQ(f.range(AggKind::CountValues, none, "cb").value, 4.0);
  // Other cells have no value.
  EXPECT_EQ(f.range(AggKind::CountValues, none, "t").value, 0.0);
  // Without a key no item gets a value, while Count goes by the entries and stays at 4.
  EXPECT_EQ(f.range(AggKind::CountValues, none, none).value, 0.0);
  EXPECT_EQ(f.range(AggKind::Count, none, none).value, 4.0);
}

TEST(Aggregations, ComparePeriods) {
  struct Case {
    std::optional<double> a, b, change, percent;
  };
  // From 0 to 5 there is a change but no percentage, as there is nothing to divide by. From -10 to
  // -5 it is 5 / 10 * 100 = 50, positive because the number rose. If either period has no sum,
  // neither change nor percentage is given.
  const Case cases[] = {
      {0, 5, 5, none},
      {-10, -5, 5, 50},
      {10, 5, -5, -50},
      {none, 5, none, none},
      {4, none, none, none},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, since entries left from the one before would add to its sums.
    AggregationsFixture f;
    f.add(utc_ms(2024, 1, 1), c.a);
    f.add(utc_ms(2024, 2, 1), c.b);
    // The end of January is the start of February, so the entry at midnight on 1 February belongs
    // to the second range alone.
    const DateRange jan{utc_ms(2024, 1, 1), utc_ms(2024, 2, 1)};
    const DateRange feb{utc_ms(2024, 2, 1), utc_ms(2024, 3, 1)};
    const CompareResult r = compare_periods(f.entries, "n", AggKind::Sum, jan, feb, f.rows, f.context);
    EXPECT_EQ(r.a.value, c.a);
    EXPECT_EQ(r.b.value, c.b);
    // Holds for the cases without a number too: the entry is inside the range even when it adds
    // nothing to the sum.
    EXPECT_EQ(r.a.count, 1u);
    EXPECT_EQ(r.a.range, jan);
    EXPECT_EQ(r.change, c.change);
    EXPECT_EQ(r.change_percent, c.percent);
  }
}

TEST(Aggregations, AggGroupKeysByCell) {
  AggregationsFixture f;
  f.rows.tag_names["t1"] = "Work";
  f.rows.collection_names["c"] = "Tasks";
  ReadEntry& untitled = f.add(0);
  ReadEntry& titled = f.add(0);
  titled.row.title = "Plan";
  ReadEntry& e = f.add(utc_ms(2024, 3, 7, 23), 2.5);
  e.values["cb"] = RowValue().boolean(false);
  e.values["t"] = RowValue().text(" Blue ");
  e.values["d"] = RowValue().date(utc_ms(2024, 3, 7)).all_day(true);
  e.values["j"] = RowValue().json(tw::json::Value(tw::json::Array{1, "a"}));
  // "t1" comes twice and must give one key, and "zz" has no name and must be labelled with its own
  // id.
  e.members["tags"] = {"t1", "zz", "t1"};
  // One target without a title, one with a title and one id that belongs to no entry cover the
  // three ways a label is chosen.
  e.members["rel"] = {untitled.row.id, titled.row.id, "gone"};
  // Set after the entry was added at 23:00 UTC, to move its own date to the next day while the
  // all-day value keeps its day.
  f.context.zone = *TimeZone::from_name("Asia/Tokyo");
  using Keys = std::vector<std::pair<std::string, std::string>>;
  const auto keys = [&](std::string_view by) { return agg_group_keys(e, by, f.rows, f.context); };
  EXPECT_EQ(keys("n"), (Keys{{"2.5", "2.5"}}));
  EXPECT_EQ(keys("cb"), (Keys{{"false", "Off"}}));
  EXPECT_EQ(keys("t"), (Keys{{" Blue ", " Blue "}}));
  EXPECT_EQ(keys("d"), (Keys{{"2024-03-07", "2024-03-07"}}));    // all-day: its own day
  EXPECT_EQ(keys("@date"), (Keys{{"2024-03-08", "2024-03-08"}}));  // 23:00 UTC is the 8th in Tokyo
  EXPECT_EQ(keys("j"), (Keys{{"[1,\"a\"]", "[1,\"a\"]"}}));
  EXPECT_EQ(keys("tags"), (Keys{{"t1", "Work"}, {"zz", "zz"}}));
  EXPECT_EQ(keys("rel"), (Keys{{untitled.row.id, untitled.row.id}, {titled.row.id, "Plan"}, {"gone", "gone"}}));
  EXPECT_EQ(keys("@collection"), (Keys{{"c", "Tasks"}}));
  EXPECT_EQ(keys("@parent"), (Keys{{"@none", "No value"}}));
  // The same entry without values joins "Off" for the checkbox but "@none" for the number, because
  // a missing checkbox reads as false.
  EXPECT_EQ(agg_group_keys(untitled, "cb", f.rows, f.context), (Keys{{"false", "Off"}}));
  EXPECT_EQ(agg_group_keys(untitled, "n", f.rows, f.context), (Keys{{"@none", "No value"}}));
}

TEST(Aggregations, GroupsSortByLoweredLabelWithNoValueLast) {
  AggregationsFixture f;
  // "Alpha" and "alpha" are equal once lowered, so their keys a and z decide. "Émile" comes after
  // "beta" because its first letter is outside ASCII and sorts higher by bytes.
  f.rows.tag_names = {{"b", "beta"}, {"a", "Alpha"}, {"z", "alpha"}, {"e", "Émile"}};
  // An empty tag list is treated as no value and makes the "@none" group.
  f.add(utc_ms(2024, 6, 1), 1).members["tags"] = {};
  f.add(utc_ms(2024, 6, 2), 2).members["tags"] = {"b", "a"};
  f.add(utc_ms(2024, 6, 3), 4).members["tags"] = {"b", "z", "e"};
  f.add(utc_ms(2030, 1, 1), 8).members["tags"] = {"a"};  // outside the range
  const DateRange range{none, utc_ms(2025, 1, 1)};
  const AggGroupsResult r = aggregate_groups(f.entries, "n", AggKind::Sum, range, "tags", f.rows, f.context);
  // 1 + 2 + 4 = 7, without the 8 from 2030.
  EXPECT_EQ(r.result, (AggValue{7.0, range, 3}));
  // The "beta" group has 2 + 4 = 6 from two entries. The group values add up to 17, not 7, because
  // entries with several tags count in each of their groups.
  const std::vector<AggGroup> want = {
      {"a", "Alpha", 2.0, 1}, {"z", "alpha", 4.0, 1}, {"b", "beta", 6.0, 2},
      {"e", "Émile", 4.0, 1}, {"@none", "No value", 1.0, 1},
  };
  EXPECT_EQ(r.groups, want);
  EXPECT_TRUE(aggregate_groups(f.entries, "n", AggKind::Sum, range, none, f.rows, f.context).groups.empty());
}

TEST(Aggregations, GroupStreaksCountBackFromTheRangeEnd) {
  AggregationsFixture f;
  f.add(utc_ms(2024, 6, 1)).values["t"] = RowValue().text("run");
  f.add(utc_ms(2024, 6, 2)).values["t"] = RowValue().text("run");
  f.add(utc_ms(2024, 6, 2)).values["t"] = RowValue().text("swim");
  // The end makes 2 June the last day for both groups. "run" has entries on the 2nd and the 1st,
  // "swim" on the 2nd only. No value key is passed, as a streak needs none.
  const AggGroupsResult r = aggregate_groups(f.entries, none, AggKind::Streak, DateRange{none, utc_ms(2024, 6, 3)},
                                             "t", f.rows, f.context);
  ASSERT_EQ(r.groups.size(), 2u);
  // The groups come in label order, "run" before "swim".
  EXPECT_EQ(r.groups[0].value, 2.0);
  EXPECT_EQ(r.groups[1].value, 1.0);
  EXPECT_EQ(r.result.value, 2.0);
}

}  // namespace
}  // namespace tw::pure
