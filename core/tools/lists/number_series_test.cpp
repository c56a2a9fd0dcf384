/*
 * Runs the series functions on hand-made buckets around October 2026 and on a three-value series
 * with a gap. The bucket list holds days on both sides of the month's edges and one empty day, so
 * the same data exercises window limits, the floor, the bound and the by-count choice.
 */
#include "core/tools/lists/number_series.h"

#include <gtest/gtest.h>

#include "core/json/write.h"

namespace tw::tools {
namespace {

// The casts are needed because brace initialization rejects narrowing from int variables.
pure::CivilDate day(int y, int m, int d) {
  return pure::CivilDate{static_cast<int16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d)};
}

TEST(NumberSeries, TagOptionItemsLeaveOutTheNoTagRow) {
  auto items = tag_option_items({{"t1", "Easy", 3}, {"@none", "", 4}, {"x@none", "Odd", 0}});
  EXPECT_EQ(json::to_text(json::Value(items)),
            R"([{"entries":3,"id":"t1","name":"Easy"},{"entries":0,"id":"x@none","name":"Odd"}])");
}

TEST(NumberSeries, WindowsAndMeans) {
  std::vector<DayBucket> b = {{1.0, day(2026, 9, 28), 1}, {2.0, day(2026, 10, 1), 1}, {std::nullopt, day(2026, 10, 15), 0},
                              {5.0, day(2026, 10, 31), 2}, {7.0, day(2026, 11, 1), 1}};
  EXPECT_TRUE(days_in_window(b, day(2026, 1, 1), day(2026, 10, 1), day(2026, 10, 1)).empty());
  EXPECT_EQ(days_in_window(b, day(2026, 1, 1), day(2026, 10, 1), std::nullopt).size(), 4u);
  // A floor inside the window pulls earlier buckets onto it.
  EXPECT_EQ(days_in_window(b, day(2026, 10, 1), day(2026, 10, 1), day(2026, 11, 1)).size(), 4u);

  // The floor of 1 December lifts every bucket past the bound of 30 November, so none is left.
  EXPECT_TRUE(window_values(b, true, day(2026, 12, 1), day(2026, 11, 30)).empty());
  // The bound of 1 January would exclude everything by day, but by count it is ignored; only the
  // bucket with count 0 drops out.
  EXPECT_EQ(window_values(b, false, day(2026, 1, 1), day(2026, 1, 1)), (std::vector<double>{1, 2, 5, 7}));

  auto means = bucket_means({day(2026, 10, 1), day(2026, 12, 1)}, BucketSize::Month, b, day(2026, 1, 1),
                            day(2026, 12, 31), true);
  ASSERT_EQ(means.size(), 2u);
  // October selects the values 2, none and 5. The gap adds 0 but still divides, giving 7 / 3, and
  // the counts 1 + 0 + 2 make 3.
  EXPECT_EQ(means[0], (BucketMean{(2.0 + 0.0 + 5.0) / 3, day(2026, 10, 1), 3}));
  EXPECT_EQ(means[1], (BucketMean{std::nullopt, day(2026, 12, 1), 0}));
  auto counted = bucket_means({day(2026, 10, 15)}, BucketSize::Day, b, day(2026, 1, 1), day(2026, 12, 31), false);
  // The one bucket on this day has count 0, so by count no value remains and there is no mean.
  EXPECT_EQ(counted[0], (BucketMean{std::nullopt, day(2026, 10, 15), 0}));
}

TEST(NumberSeries, SeriesHelpers) {
  Series s = {3.0, std::nullopt, 5.0};
  EXPECT_EQ(delta_prev_series(s), (Series{0.0, -3.0, 5.0}));
  EXPECT_EQ(delta_prev_series({4.0}), (Series{0.0}));
  EXPECT_EQ(present_values(s), (std::vector<double>{3, 5}));
  // Row 1 has a count but no value and yields 0; row 2 has a value but no count and is skipped.
  EXPECT_EQ(row_values(s, {1, 1, 0}, 0, 3, true), (std::vector<double>{3, 0}));
  EXPECT_EQ(row_values(s, {1, 1, 0}, 1, 3, false), (std::vector<double>{0, 5}));
  EXPECT_TRUE(present_values_with_counts({{std::nullopt, 2}}).empty());
}

}  // namespace
}  // namespace tw::tools
