/*
 * Checks the dashboard numbers at two levels: the combining and averaging rules on hand-written
 * values, and the totals and averages asked of the fixture's engine. The engine tests first apply
 * operations that create entries and set distances, then build a tool context and query windows in
 * UTC, so the expected days do not depend on the machine's zone. Entry counts are compared along
 * with most values, because a value can be right while the entries behind it are miscounted.
 */
#include "core/tools/dashboard/dashboard_numbers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

namespace t = test_support;

// Narrows without a range check, so the callers must pass dates that fit the fields of Day.
Day d(int y, int m, int dd) { return Day{static_cast<int16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(dd)}; }

TEST(DashboardNumbersCombine, PerFunctionRules) {
  using K = pure::AggKind;
  // Both fields add up for a sum: 10 + 20 = 30 over 3 + 5 = 8 entries.
  const std::vector<PartValue> sums{{10.0, 3}, {20.0, 5}};
  EXPECT_EQ(combine_values(K::Sum, sums), (TotalValue{30.0, 8}));
  // Averages weigh each collection by its entries: (2*1 + 4*3) / 4.
  EXPECT_EQ(combine_values(K::Average, {{2.0, 1}, {4.0, 3}}), (TotalValue{3.5, 4}));
  // With no entries on either side the weights add up to 0, so the plain mean (2 + 4) / 2 = 3 is
  // expected instead of a division by zero.
  EXPECT_EQ(combine_values(K::Average, {{2.0, 0}, {4.0, 0}}), (TotalValue{3.0, 0}));
  // A NaN part does not win the minimum, yet its entry still counts: 1 + 1 + 2 = 4.
  EXPECT_EQ(combine_values(K::Min, {{std::nan(""), 1}, {4.0, 1}, {-1.0, 2}}), (TotalValue{-1.0, 4}));
  // A part holding NaN still counts as valued, so the result is the starting extreme, minus
  // infinity, and not an absent value.
  EXPECT_EQ(combine_values(K::Max, {{std::nan(""), 1}}).value, -INFINITY);
  // No valued part: counting functions give 0, the others nothing; entries still add up.
  const std::vector<PartValue> empty{{std::nullopt, 2}, {std::nullopt, 0}};
  for (K k : {K::Count, K::CountValues, K::Sum, K::Days}) EXPECT_EQ(combine_values(k, empty), (TotalValue{0.0, 2}));
  for (K k : {K::Average, K::Median, K::Min, K::Max, K::First, K::Last, K::Streak}) {
    EXPECT_EQ(combine_values(k, empty), (TotalValue{std::nullopt, 2}));
  }
}

TEST(DashboardNumbersBuckets, PeriodAveragesPerBucket) {
  // Daily totals on Monday 5 and Wednesday 7 October; the window starts on Tuesday the 6th.
  const std::vector<DayBucket> periods{{std::nullopt, d(2026, 10, 6), 0}, {4.0, d(2026, 10, 7), 1},
                                       {std::nullopt, d(2026, 10, 8), 0}, {8.0, d(2026, 10, 13), 2}};
  // The window touches two weeks, Monday the 5th to the 11th and Monday the 12th to the 18th, and
  // covers neither in full.
  const DayWindow window{d(2026, 10, 6), d(2026, 10, 13)};
  auto skip = bucket_period_averages(BucketSize::Week, window, periods, false, d(2026, 10, 31));
  ASSERT_TRUE(skip);
  // Skip mode divides by the days with entries: 4 / 1 in the first week and 8 / 1 in the second. A
  // bucket keeps its Monday as its day even where the window starts later, here the 5th against
  // the 6th.
  EXPECT_EQ(*skip, (std::vector<BucketMean>{{4.0, d(2026, 10, 5), 1}, {8.0, d(2026, 10, 12), 2}}));
  // Zero mode counts the periods started by the last day, empty ones as 0: today is the 7th.
  auto zero = bucket_period_averages(BucketSize::Week, window, periods, true, d(2026, 10, 7));
  ASSERT_TRUE(zero);
  // The first week has two started days, the 6th and the 7th, so (0 + 4) / 2 = 2. The 13th lies
  // after the last day, so the second week has no mean, though its 2 entries are still reported.
  EXPECT_EQ(*zero, (std::vector<BucketMean>{{2.0, d(2026, 10, 5), 1}, {std::nullopt, d(2026, 10, 12), 2}}));
}

class DashboardNumbers : public t::SeededAccountTest {};

TEST_F(DashboardNumbers, AveragePerDaySkipOrZeroUpToToday) {
  // Runs on Monday 5 and Wednesday 7 October 2026 (2 and 6 km); "today" is Thursday the 8th.
  const int64_t oct5 = pure::days_from_civil(2026, 10, 5) * 86400000;
  const int64_t oct7 = pure::days_from_civil(2026, 10, 7) * 86400000;
  // Each entry is created before its value is set, since setValue names the entry by id. The
  // doubled braces are fmt's escape for a literal brace.
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"createEntry","id":"r1","collectionId":"{}","date":{{"start":{},"allDay":true}}}})",
                                 t::kRuns, oct5),
                     fmt::format(R"({{"op":"setValue","entryId":"r1","propertyId":"{}","value":{{"num":2}}}})", t::kDistance),
                     fmt::format(R"({{"op":"createEntry","id":"r2","collectionId":"{}","date":{{"start":{},"allDay":true}}}})",
                                 t::kRuns, oct7),
                     fmt::format(R"({{"op":"setValue","entryId":"r2","propertyId":"{}","value":{{"num":6}}}})", t::kDistance)}));
  ToolContext ctx = make_tool_context(engine(), t::twk_actor(), "aggregate");
  const std::vector<MeasureItem> items{{std::string(t::kRuns), std::string(t::kDistance)}};
  const DayWindow week{d(2026, 10, 5), d(2026, 10, 11)};
  const std::optional<std::string> utc = "UTC";
  auto skip = average_per_period(ctx, items, std::nullopt, BucketSize::Day, false, week, d(2026, 10, 8), utc);
  ASSERT_TRUE(skip) << skip.error().text();
  EXPECT_EQ(skip->value, 4.0);
  EXPECT_EQ(skip->counted, 2u);
  EXPECT_EQ(skip->entries, 2u);
  // The period list covers the seven days of the window, including empty ones and those after
  // today; the counting mode affects the mean and not the list.
  EXPECT_EQ(skip->periods.size(), 7u);
  auto zero = average_per_period(ctx, items, std::nullopt, BucketSize::Day, true, week, d(2026, 10, 8), utc);
  ASSERT_TRUE(zero) << zero.error().text();
  EXPECT_EQ(zero->value, 2.0);  // (2 + 0 + 6 + 0) / 4
  // Monday the 5th to Thursday the 8th have started; the 9th to the 11th have not and do not pull
  // the mean down.
  EXPECT_EQ(zero->counted, 4u);
  // Without a property the entries are counted.
  const std::vector<MeasureItem> counted{{std::string(t::kRuns), std::nullopt}};
  auto counts = average_per_period(ctx, counted, std::nullopt, BucketSize::Week, false, week, d(2026, 10, 8), utc);
  ASSERT_TRUE(counts) << counts.error().text();
  // Both runs fall in the one week of the window, so the mean is 2 entries / 1 period.
  EXPECT_EQ(counts->value, 2.0);
  // Too many buckets fail before anything is asked.
  auto long_window =
      average_per_period(ctx, items, std::nullopt, BucketSize::Day, false, DayWindow{d(1990, 1, 1), d(2026, 1, 1)},
                         d(2026, 10, 8), utc);
  // The window holds 13150 days, well above the limit. The message names the window and the bucket
  // size, so its exact text is part of what is checked.
  ASSERT_FALSE(long_window);
  EXPECT_EQ(long_window.error().message, "1990-01-01 to 2026-01-01 holds more than 5000 day buckets.");
}

// Builds the operation for an all-day entry starting at UTC midnight of the date, in milliseconds.
// The id and collection go into the JSON unescaped, so they must not hold quotes or backslashes.
std::string entry_on(std::string_view id, std::string_view collection, int y, int m, int dd) {
  return fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","date":{{"start":{},"allDay":true}}}})", id,
                     collection, pure::days_from_civil(y, m, dd) * 86400000);
}

TEST_F(DashboardNumbers, TotalsOverOneAndSeveralCollections) {
  // Runs on 1, 2 and 3 March 2030 (2, 3, 5 km), books on 2, 3 and 4 March.
  ASSERT_TRUE(apply({entry_on("r1", t::kRuns, 2030, 3, 1), entry_on("r2", t::kRuns, 2030, 3, 2),
                     entry_on("r3", t::kRuns, 2030, 3, 3), entry_on("b1", t::kBooks, 2030, 3, 2),
                     entry_on("b2", t::kBooks, 2030, 3, 3), entry_on("b3", t::kBooks, 2030, 3, 4),
                     fmt::format(R"({{"op":"setValue","entryId":"r1","propertyId":"{}","value":{{"num":2}}}})", t::kDistance),
                     fmt::format(R"({{"op":"setValue","entryId":"r2","propertyId":"{}","value":{{"num":3}}}})", t::kDistance),
                     fmt::format(R"({{"op":"setValue","entryId":"r3","propertyId":"{}","value":{{"num":5}}}})", t::kDistance)}));
  ToolContext ctx = make_tool_context(engine(), t::twk_actor(), "resolve_block");
  using K = pure::AggKind;
  const std::optional<std::string> utc = "UTC";
  const MeasureItem runs{std::string(t::kRuns), std::string(t::kDistance)};
  const MeasureItem books{std::string(t::kBooks), std::nullopt};
  const DayWindow first_four{d(2030, 3, 1), d(2030, 3, 4)};
  const DayWindow first_five{d(2030, 3, 1), d(2030, 3, 5)};
  // One row of the table: what to measure, how, over which days, and the value and entry count
  // expected.
  struct Case {
    std::vector<MeasureItem> items;
    K fn;
    DayWindow window;
    TotalValue want;
  };
  // Rows with both collections tell days from entries: six entries fall on four distinct days. In
  // the window to 5 March the last day is empty, so the streak is 0 while the 6 entries are still
  // reported.
  const Case cases[] = {
      {{runs}, K::Sum, first_four, {10.0, 3}},
      {{runs}, K::Average, first_four, {10.0 / 3, 3}},
      {{runs, books}, K::Count, first_four, {6.0, 6}},
      // A count never sends the property, so the runs without one still count.
      {{runs}, K::Count, DayWindow{d(2030, 3, 2), d(2030, 3, 2)}, {1.0, 1}},
      // Days with entries in both collections count once; the streak ends on the window's last day.
      {{runs, books}, K::Days, first_four, {4.0, 6}},
      {{runs, books}, K::Streak, first_four, {4.0, 6}},
      {{runs, books}, K::Streak, first_five, {0.0, 6}},
      {{runs, books}, K::Days, DayWindow{d(2030, 3, 3), d(2030, 3, 5)}, {2.0, 3}},
  };
  for (const Case& c : cases) {
    auto total = aggregate_total(ctx, c.items, c.fn, std::nullopt, c.window, utc);
    ASSERT_TRUE(total) << total.error().text();
    EXPECT_EQ(*total, c.want) << pure::agg_kind_name(c.fn) << " " << c.items.size();
  }
  // Per bucket, the days of each bucket inside the window.
  auto weekly = bucket_totals(ctx, {runs, books}, K::Days, std::nullopt, BucketSize::Week,
                              DayWindow{d(2030, 3, 3), d(2030, 3, 5)}, utc);
  ASSERT_TRUE(weekly) << weekly.error().text();
  // 3 March 2030 is a Sunday: its week began on 25 February, the next on 4 March.
  EXPECT_EQ(*weekly, (std::vector<DayBucket>{{1.0, d(2030, 2, 25), 2}, {1.0, d(2030, 3, 4), 1}}));
  // These three are refused for two collections by both the total and the bucketed call, while the
  // same function over one collection goes through.
  for (K fn : {K::Median, K::First, K::Last}) {
    auto refused = aggregate_total(ctx, {runs, books}, fn, std::nullopt, first_four, utc);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              fmt::format("\"{}\" cannot be combined across 2 collections.", pure::agg_kind_name(fn)));
    EXPECT_EQ(refused.error().fix, "Ask one collection at a time, or use count, sum, average, min or max.");
    EXPECT_FALSE(bucket_totals(ctx, {runs, books}, fn, std::nullopt, BucketSize::Day, first_four, utc));
    EXPECT_TRUE(aggregate_total(ctx, {runs}, fn, std::nullopt, first_four, utc));
  }
}

TEST(DashboardNumbersDays, DayOfAnInstant) {
  // The instant is 23:00 UTC. Vilnius is three hours ahead on this date, so there it is already
  // 02:00 on the 6th, as the next check expects.
  EXPECT_EQ(day_of_ms(pure::days_from_civil(2026, 10, 5) * 86400000 + 23 * 3600000, "UTC"), d(2026, 10, 5));
  EXPECT_EQ(day_of_ms(pure::days_from_civil(2026, 10, 5) * 86400000 + 23 * 3600000, "Europe/Vilnius"), d(2026, 10, 6));
  // An instant the calendar cannot hold gives the fallback day and not an error, so callers have
  // to recognise 0000-01-01 themselves.
  EXPECT_EQ(day_of_ms(253402207200001, "UTC"), d(0, 1, 1));
  auto range = window_ms_range(DayWindow{d(2026, 10, 5), d(2026, 10, 5)}, "UTC");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->start, pure::days_from_civil(2026, 10, 5) * 86400000);
  // The end is exclusive, so a window of one day spans midnight to the next midnight.
  EXPECT_EQ(range->end, pure::days_from_civil(2026, 10, 6) * 86400000);
}

}  // namespace
}  // namespace tw::tools
