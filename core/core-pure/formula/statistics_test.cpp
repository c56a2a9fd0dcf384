/*
 * Runs the column and number-list statistics over tables of small inputs whose results can be
 * worked out by hand. Each table row names its input, so a failure message tells which row and
 * which statistic disagreed. An absent optional plays two parts: an empty cell in an input or
 * output column, and the "no result" that a statistic gives when it has too few numbers or
 * overflows. NaN and infinite cells are fed in to check that they count as empty.
 */
#include "core/core-pure/formula/statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tw::pure {
namespace {

const double kStatisticsNaN = std::numeric_limits<double>::quiet_NaN();
const double kStatisticsInf = std::numeric_limits<double>::infinity();
// Shorthand that keeps the tables readable: inside a column it is an empty cell, in an expected
// value it means that no result is given.
constexpr std::nullopt_t gap = std::nullopt;
using Opt = std::optional<double>;

// Columns compare cell by cell, gaps included; floats within a hair of rounding.
void expect_column(const Column& got, const Column& want, const char* what) {
  // A failed ASSERT returns from this helper only, so the loop never indexes a shorter `got`,
  // while the calling test goes on to its next check.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got[i].has_value(), want[i].has_value()) << what << " row " << i;
    if (want[i]) {
      EXPECT_DOUBLE_EQ(*got[i], *want[i]) << what << " row " << i;
    }
  }
}

// Presence is compared first and a mismatch returns at once, so `*got` is read only when both
// sides hold a value.
void expect_opt(Opt got, Opt want, const std::string& what) {
  ASSERT_EQ(got.has_value(), want.has_value()) << what;
  if (want) {
    EXPECT_DOUBLE_EQ(*got, *want) << what;
  }
}

TEST(Statistics, ColumnNumbersSkipGapsAndNonFinite) {
  // The comparison uses ==, under which -0.0 equals 0.0: this checks that the zero cell is kept,
  // not its sign.
  EXPECT_EQ(column_numbers({1.0, gap, kStatisticsNaN, -kStatisticsInf, -0.0, 3.5}), (NumberList{1.0, -0.0, 3.5}));
}

TEST(Statistics, SingleListStatistics) {
  struct Case {
    const char* what;
    NumberList numbers;
    Opt sum, mean, median, mode, variance, std_dev;
  };
  // Variance divides by n - 1, so one number has none. In the textbook row the mean is 5, the
  // squared deviations 9+1+1+1+0+0+4+16 add up to 32, and 32 / 7 follows. In the overflow rows the
  // sum passes the largest double and gives no result; the median is lost as well when two middle
  // numbers must be averaged, but with three numbers it is simply the middle one and survives. A
  // mode tie is settled by the smaller number.
  const Case cases[] = {
      {"empty", {}, gap, gap, gap, gap, gap, gap},
      {"one", {7}, 7, 7, 7, 7, gap, gap},
      {"two", {2, 4}, 6, 3, 3, 2, 2, std::sqrt(2.0)},
      {"odd median", {5, 1, 3}, 9, 3, 3, 1, 4, 2},
      {"even median", {4, 1, 3, 2}, 10, 2.5, 2.5, 1, 5.0 / 3, std::sqrt(5.0 / 3)},
      {"mode tie goes low", {3, 1, 3, 1, 2}, 10, 2, 2, 1, 1, 1},
      {"textbook variance", {2, 4, 4, 4, 5, 5, 7, 9}, 40, 5, 4.5, 4, 32.0 / 7, std::sqrt(32.0 / 7)},
      {"overflow", {1e308, 1e308}, gap, gap, gap, 1e308, gap, gap},
      {"odd overflow", {1e308, 1e308, 1e308}, gap, gap, 1e308, 1e308, gap, gap},
      {"negatives", {-1, -3, -2}, -6, -2, -2, -3, 1, 1},
  };
  for (const Case& c : cases) {
    expect_opt(stat_sum(c.numbers), c.sum, std::string(c.what) + " sum");
    expect_opt(stat_mean(c.numbers), c.mean, std::string(c.what) + " mean");
    expect_opt(stat_median(c.numbers), c.median, std::string(c.what) + " median");
    expect_opt(stat_mode(c.numbers), c.mode, std::string(c.what) + " mode");
    expect_opt(stat_variance(c.numbers), c.variance, std::string(c.what) + " variance");
    expect_opt(stat_std_dev(c.numbers), c.std_dev, std::string(c.what) + " std dev");
  }
  // The running total starts at -0.0, so a sum of negative zeros keeps its sign.
  EXPECT_TRUE(std::signbit(*stat_sum({-0.0, -0.0})));
}

TEST(Statistics, SumsAddInRowOrder) {
  // Left to right: (1e16 + 1) + 1 loses both ones; another order would keep them.
  EXPECT_EQ(*stat_sum({1e16, 1, 1}), 1e16);
  // Near 1e16 neighbouring doubles lie 2 apart: 1 + 1 is added up first and 2 then fits exactly,
  // whereas a single 1 would be rounded away.
  EXPECT_EQ(*stat_sum({1, 1, 1e16}), 1e16 + 2);
}

TEST(Statistics, Percentiles) {
  struct Case {
    NumberList v;
    double p;
    double want;
  };
  // Every list is already ascending. With four numbers, 0.25 * 4 = 1 lands on the boundary between
  // the first and second, so their mean 1.5 is expected; 0.9 * 4 = 3.6 lands inside the fourth,
  // which comes back as it is. The ends 0 and 1 give the first and last number.
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, 0.4, 3},    {{1, 2, 3, 4, 5}, 0.3, 2}, {{1, 2, 3, 4, 5}, 0.5, 3},
      {{1, 2, 3, 4, 5}, 0, 1},      {{1, 2, 3, 4, 5}, 1, 5},   {{1, 2, 3, 4, 5}, 0.01, 1},
      {{1, 2, 3, 4, 5}, 0.99, 5},   {{1, 2, 3, 4}, 0.25, 1.5}, {{1, 2, 3, 4}, 0.5, 2.5},
      {{1, 2, 3, 4}, 0.75, 3.5},    {{1, 2, 3, 4}, 0.9, 4},    {{7}, 0.5, 7},
      {{10, 20}, 0.5, 15},          {{10, 20}, 0.3, 10},
      // Just below 1: a product that rounds to the length still names the last element.
      {{1, 2, 3}, std::nextafter(1.0, 0.0), 3},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(stat_percentile(c.v, c.p), c.want) << c.p;
  // The result is a plain double, so an empty list is reported as NaN and not as an absent
  // optional.
  EXPECT_TRUE(std::isnan(stat_percentile({}, 0.5)));
}

TEST(Statistics, SortingIsStableAndAscending) {
  EXPECT_EQ(sorted_numbers({3, -1, 2, -1, 0}), (NumberList{-1, -1, 0, 2, 3}));
  // -0.0 and +0.0 are equal: they keep their order, in short and long lists alike.
  for (size_t n : {4u, 30u}) {
    // Ones fill the rest, so both zeros must move to the front. They compare equal, which leaves
    // the sign bit as the only way to see whether +0.0 still comes before -0.0.
    NumberList v(n, 1.0);
    v[1] = 0.0;
    v[2] = -0.0;
    const NumberList s = sorted_numbers(v);
    EXPECT_FALSE(std::signbit(s[0])) << n;
    EXPECT_TRUE(std::signbit(s[1])) << n;
  }
  NumberList big;
  // The remainders run over 0 to 6 only, giving a hundred numbers with many duplicates.
  for (int i = 100; i > 0; --i) big.push_back(i % 7);
  const NumberList s = sorted_numbers(big);
  EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
  EXPECT_EQ(s.size(), big.size());
}

TEST(Statistics, TwoColumnStatistics) {
  struct Case {
    const char* what;
    Column x, y;
    Opt slope, intercept, r2, corr;
  };
  // In the noisy row the means are 2.5 and 3.5, the products of deviations add up to 4 and the
  // squares to 5 on each side: slope 4 / 5 = 0.8, intercept 3.5 - 0.8 * 2.5 = 1.5, correlation 0.8
  // and its square 0.64. Equal x values leave no spread to divide by, so nothing is defined; equal
  // y values still have a flat line but no correlation.
  const Case cases[] = {
      {"line", {1.0, 2.0, 3.0}, {2.0, 4.0, 6.0}, 2, 0, 1, 1},
      {"falling", {1.0, 2.0, 3.0}, {3.0, 2.0, 1.0}, -1, 4, 1, -1},
      {"noisy", {1.0, 2.0, 3.0, 4.0}, {2.0, 3.0, 5.0, 4.0}, 0.8, 1.5, 0.64, 0.8},
      {"all x equal", {2.0, 2.0, 2.0}, {1.0, 2.0, 3.0}, gap, gap, gap, gap},
      {"all y equal", {1.0, 2.0, 3.0}, {5.0, 5.0, 5.0}, 0, 5, gap, gap},
      {"one pair", {1.0}, {2.0}, gap, gap, gap, gap},
      // A gap in y, a NaN in x and a row only x has are all skipped.
      {"skipped rows", {1.0, 9.0, kStatisticsNaN, 2.0, 3.0, 50.0}, {2.0, gap, 7.0, 4.0, 6.0}, 2, 0, 1, 1},
  };
  for (const Case& c : cases) {
    expect_opt(stat_slope(c.x, c.y), c.slope, std::string(c.what) + " slope");
    expect_opt(stat_intercept(c.x, c.y), c.intercept, std::string(c.what) + " intercept");
    expect_opt(stat_r2(c.x, c.y), c.r2, std::string(c.what) + " r2");
    expect_opt(stat_corr(c.x, c.y), c.corr, std::string(c.what) + " corr");
  }
  const auto [xs, ys] = stat_pairs({1.0, 9.0, kStatisticsNaN, 2.0, 3.0, 50.0}, {2.0, gap, 7.0, 4.0, 6.0});
  EXPECT_EQ(xs, (NumberList{1, 2, 3}));
  EXPECT_EQ(ys, (NumberList{2, 4, 6}));
}

TEST(Statistics, ColumnOperations) {
  // Equal numbers have zero deviation and a single number has none; both cases expect 0 for the
  // cells that hold numbers instead of a division by zero.
  expect_column(*stat_zscore({gap, 5.0, 5.0}), {gap, 0.0, 0.0}, "zscore of equal numbers");
  expect_column(*stat_zscore({kStatisticsInf, 4.0, gap}), {gap, 0.0, gap}, "zscore of a single number");
  expect_column(*stat_zscore({1.0, 2.0, 3.0, gap}), {-1.0, 0.0, 1.0, gap}, "zscore");
  // Without one finite number the whole result is absent, which differs from a column full of
  // gaps.
  EXPECT_FALSE(stat_zscore({gap, kStatisticsNaN}).has_value());
  EXPECT_FALSE(stat_zscore({}).has_value());

  // Scaled by (x - min) / (max - min): 3 becomes (3 - 2) / (4 - 2) = 0.5.
  expect_column(*stat_normalize({2.0, gap, 4.0, 3.0}), {0.0, gap, 1.0, 0.5}, "normalize");
  expect_column(*stat_normalize({7.0, 7.0}), {0.0, 0.0}, "normalize of equal numbers");
  EXPECT_FALSE(stat_normalize({gap}).has_value());

  // With a window of 3, the first two rows have too few rows behind them and stay empty. Row 2
  // sees 1, gap, 3 and averages the two numbers to 2; row 3 sees gap, 3, 4 and gives 3.5, or 7 as
  // a sum.
  const Column rows = {1.0, gap, 3.0, 4.0};
  expect_column(stat_rolling(rows, 3, true), {gap, gap, 2.0, 3.5}, "rolling average");
  expect_column(stat_rolling(rows, 3, false), {gap, gap, 4.0, 7.0}, "rolling sum");
  expect_column(stat_rolling(rows, 5, true), {gap, gap, gap, gap}, "window longer than the column");
  expect_column(stat_rolling(rows, 0, false), {gap, gap, gap, gap}, "empty window");
  expect_column(stat_rolling(rows, 1, false), {1.0, gap, 3.0, 4.0}, "window of one");
  expect_column(stat_rolling({gap, gap, 1.0}, 2, false), {gap, gap, 1.0}, "window without numbers");
  // The last window must recover once the first 1e308 has left it; a running total that had
  // reached infinity could not.
  expect_column(stat_rolling({1e308, 1e308, 1.0}, 2, false), {gap, gap, 1e308}, "overflowing window");

  // A difference needs a number in the row and in the one directly before it, so 6 after a gap
  // gives nothing while 10 - 6 gives 4.
  expect_column(stat_delta({1.0, 4.0, gap, 6.0, 10.0}), {gap, 3.0, gap, gap, 4.0}, "delta");
  expect_column(stat_delta({}), {}, "delta of nothing");
  // A gap stays a gap in the output, but the total carries over it: 1, then 1 + 2 = 3.
  expect_column(stat_cumsum({1.0, gap, 2.0}), {1.0, gap, 3.0}, "cumsum");
  expect_column(stat_cumsum({kStatisticsNaN, 2.0, -kStatisticsInf, 3.0}), {gap, 2.0, gap, 5.0},
                "cumsum over non-finite cells");
}

TEST(Statistics, Runs) {
  struct Case {
    const char* what;
    Column column;
    Opt streak, longest_streak, longest_gap;
  };
  // A cell is true when it holds a finite number other than zero, negatives included. The streak
  // counts the true cells at the end of the column, so it is 0 when the last cell is false; the
  // longest gap counts neighbouring false cells, zeros as well as empty ones. An empty column
  // gives no result rather than 0.
  const Case cases[] = {
      {"mixed", {1.0, 0.0, 2.0, 3.0, gap, 1.0, 1.0, 1.0}, 3, 3, 1},
      {"false kinds", {0.0, gap, kStatisticsNaN, 5.0}, 1, 1, 3},
      {"ends false", {4.0, 0.0}, 0, 1, 1},
      {"negative zero and infinity are false", {-0.0, kStatisticsInf, -1.0}, 1, 1, 2},
      {"all true", {1.0, -2.0}, 2, 2, 0},
      {"empty", {}, gap, gap, gap},
  };
  for (const Case& c : cases) {
    expect_opt(stat_streak(c.column), c.streak, std::string(c.what) + " streak");
    expect_opt(stat_longest_streak(c.column), c.longest_streak, std::string(c.what) + " longest streak");
    expect_opt(stat_longest_gap(c.column), c.longest_gap, std::string(c.what) + " longest gap");
  }
}

}  // namespace
}  // namespace tw::pure
