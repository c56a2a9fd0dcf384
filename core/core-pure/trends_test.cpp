/*
 * Checks the trend code in layers: unit names, labels and bucket starts on their own first, then
 * whole trends over a small in-memory set of entries. TrendsFixture holds the rows, the clock and
 * the entry list and hands all three to compute_trend. Where expected values are not written out,
 * a second way to the same result supplies them: stat_slope for slopes, repeated next_bucket_start
 * for buckets, and compute_trend for compute_trend_in_order. Many comparisons of doubles are
 * exact, so the order in which numbers are added is part of what the tests pin down.
 */
#include "core/core-pure/trends.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/formula/statistics.h"
#include "core/core-pure/read_records_test_support.h"
#include "core/core-pure/view_footers_test_support.h"

namespace tw::pure {
namespace {

using test_support::MemoryRows;
using namespace footer_testing;
// Stands for a missing number in value lists, an open end in a DateRange and an absent result in
// comparisons, as nullopt converts to and compares with any optional.
constexpr std::nullopt_t trends_none = std::nullopt;
// 24 hours in milliseconds. It equals a local day only where the clocks do not change: in New York
// 10 March 2024 lasts 23 hours.
constexpr int64_t kDay = 86400000;

// The entry list points into rows, so both must live and stay in place together. Entries keep the
// order in which they were added, which tests use to hand compute_trend unsorted input. A test may
// change the context after construction, since it is read anew by each trend call.
struct TrendsFixture {
  MemoryRows rows;
  TimeContext context{.now_ms = utc_ms(2025, 3, 20, 12), .zone = TimeZone::utc()};
  std::vector<const ReadEntry*> entries;

  // The container "c" and key "n" must match those that add writes and trend reads.
  TrendsFixture() { rows.add_property("c", "n", "Amount", PropertyKind::Number); }

  // Ids come from the number of entries so far (e0, e1, ...), so they stay distinct as long as
  // none is removed. Without a number the entry still counts in its bucket but has no value to
  // aggregate.
  ReadEntry& add(int64_t date, std::optional<double> n = trends_none) {
    ReadEntry& e = rows.add_entry("e" + std::to_string(rows.entry_list.size()), "c");
    e.row.date_start = date;
    if (n) e.values["n"] = RowValue().num(*n);
    entries.push_back(&e);
    return e;
  }

  // An open range end is passed on as it is, so compute_trend fills it in from the entries or from
  // the context's now.
  TrendResult trend(AggKind kind, TrendUnit unit, DateRange range) const {
    return compute_trend(entries, "n", kind, unit, range, rows, context);
  }
};

// Comparing the whole list checks the number of buckets, their order and their dates in one step.
std::vector<std::string> labels(const TrendResult& r) {
  std::vector<std::string> out;
  for (const TrendPoint& p : r.points) out.push_back(p.label);
  return out;
}

TEST(Trends, UnitNames) {
  EXPECT_EQ(trend_unit_name(TrendUnit::Month), "month");
  EXPECT_EQ(trend_unit_from_name("week"), TrendUnit::Week);
  EXPECT_FALSE(trend_unit_from_name("quarter").has_value());
}

// A week takes the year that holds its Thursday. The week of Monday 30 December 2024 has its
// Thursday on 2 January 2025, hence 2025-W01; 3 January 2021 is the Sunday of a week whose
// Thursday is 31 December 2020, hence 2020-W53.
TEST(Trends, BucketLabels) {
  struct Case {
    CivilDate date;
    TrendUnit unit;
    const char* label;
  };
  const Case cases[] = {
      {{2025, 3, 7}, TrendUnit::Day, "2025-03-07"},
      {{2025, 3, 7}, TrendUnit::Week, "2025-W10"},
      {{2025, 3, 7}, TrendUnit::Month, "Mar 2025"},
      {{2025, 3, 7}, TrendUnit::Year, "2025"},
      {{2025, 12, 7}, TrendUnit::Month, "Dec 2025"},
      {{2024, 12, 30}, TrendUnit::Week, "2025-W01"},  // Monday of the next year's week 1
      {{2024, 12, 29}, TrendUnit::Week, "2024-W52"},
      {{2021, 1, 3}, TrendUnit::Week, "2020-W53"},  // before the Monday of week 1
      {{2021, 1, 4}, TrendUnit::Week, "2021-W01"},
      {{2026, 12, 31}, TrendUnit::Week, "2026-W53"},
      {{2027, 1, 1}, TrendUnit::Week, "2026-W53"},
      {{5, 1, 2}, TrendUnit::Day, "0005-01-02"},
      {{5, 1, 2}, TrendUnit::Year, "0005"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bucket_label(start_of_day_ms(c.date, TimeZone::utc()), c.unit, TimeZone::utc()), c.label) << c.label;
  }
  // Labels read the date in the zone.
  EXPECT_EQ(bucket_label(utc_ms(2025, 3, 7, 23), TrendUnit::Day, *TimeZone::from_name("Asia/Tokyo")), "2025-03-08");
}

// A bucket may begin in an earlier month or year than the date it holds: Wednesday 1 January 2025
// belongs to the week of Monday 30 December 2024.
TEST(Trends, BucketStartDates) {
  struct Case {
    CivilDate date;
    TrendUnit unit;
    CivilDate start;
  };
  const Case cases[] = {
      {{2025, 3, 5}, TrendUnit::Day, {2025, 3, 5}},
      {{2025, 3, 5}, TrendUnit::Week, {2025, 3, 3}},  // a Wednesday
      {{2025, 3, 3}, TrendUnit::Week, {2025, 3, 3}},
      {{2025, 3, 9}, TrendUnit::Week, {2025, 3, 3}},  // a Sunday
      {{2025, 1, 1}, TrendUnit::Week, {2024, 12, 30}},
      {{2025, 3, 31}, TrendUnit::Month, {2025, 3, 1}},
      {{2025, 3, 31}, TrendUnit::Year, {2025, 1, 1}},
      // -9999-01-01 is a Monday, like 0001-01-01 (400 years are whole weeks).
      {{-9999, 1, 1}, TrendUnit::Week, {-9999, 1, 1}},
      {{-9999, 1, 3}, TrendUnit::Week, {-9999, 1, 1}},
  };
  for (const Case& c : cases) {
    // The casts make a failure print the date's parts as numbers whatever integer types they have.
    EXPECT_EQ(bucket_start_date(c.date, c.unit), c.start) << int(c.date.year) << "-" << int(c.date.month) << "-"
                                                          << int(c.date.day);
  }
}

TEST(Trends, NextBucketStarts) {
  const TimeZone utc = TimeZone::utc();
  EXPECT_EQ(next_bucket_start(utc_ms(2025, 3, 5, 13), TrendUnit::Day, utc), utc_ms(2025, 3, 6));
  EXPECT_EQ(next_bucket_start(utc_ms(2025, 3, 5, 13), TrendUnit::Week, utc), utc_ms(2025, 3, 10));
  EXPECT_EQ(next_bucket_start(utc_ms(2025, 12, 5), TrendUnit::Month, utc), utc_ms(2026, 1, 1));
  // Stepping goes to the first of the next month, not one month on from the 31st, which February
  // does not have.
  EXPECT_EQ(next_bucket_start(utc_ms(2025, 1, 31), TrendUnit::Month, utc), utc_ms(2025, 2, 1));
  EXPECT_EQ(next_bucket_start(utc_ms(2025, 6, 5), TrendUnit::Year, utc), utc_ms(2026, 1, 1));
  // Local midnights: New York's clocks go forward on 10 March 2024; days stay whole days.
  const TimeZone ny = *TimeZone::from_name("America/New_York");
  // Midnight in New York is 05:00 UTC before the change and 04:00 after it, so the bucket of 10
  // March is 23 hours long. Adding 24 hours would land at 01:00 local time.
  EXPECT_EQ(next_bucket_start(utc_ms(2024, 3, 9, 5), TrendUnit::Day, ny), utc_ms(2024, 3, 10, 5));
  EXPECT_EQ(next_bucket_start(utc_ms(2024, 3, 10, 5), TrendUnit::Day, ny), utc_ms(2024, 3, 11, 4));
  // At the end of the supported years the next start does not move forward.
  const int64_t last_year = start_of_day_ms(CivilDate{9999, 1, 1}, utc);
  // Only the lack of progress matters here, not the exact value: a next start at or before the
  // current one is the signal that ends a trend.
  EXPECT_LE(next_bucket_start(last_year, TrendUnit::Year, utc), last_year);
  const int64_t last_day = start_of_day_ms(CivilDate{9999, 12, 31}, utc);
  EXPECT_LE(next_bucket_start(last_day, TrendUnit::Day, utc), last_day);
}

// The range starts on a Wednesday, yet the first point carries the Monday before it. The end, 17
// March, is itself a Monday and is exclusive, so no third bucket appears. The sums are 1 and 2 + 3
// = 5, which gives a slope of 4 per bucket.
TEST(Trends, WeekTrendBeginsOnTheMondayBefore) {
  TrendsFixture f;
  f.add(utc_ms(2025, 3, 5, 9), 1);   // Wednesday of week 10
  f.add(utc_ms(2025, 3, 12, 9), 2);  // week 11
  f.add(utc_ms(2025, 3, 13, 9), 3);
  const TrendResult r = f.trend(AggKind::Sum, TrendUnit::Week, DateRange{utc_ms(2025, 3, 5), utc_ms(2025, 3, 17)});
  ASSERT_EQ(r.points.size(), 2u);
  EXPECT_EQ(r.points[0], (TrendPoint{utc_ms(2025, 3, 3), "2025-W10", 1.0, 1}));
  EXPECT_EQ(r.points[1], (TrendPoint{utc_ms(2025, 3, 10), "2025-W11", 5.0, 2}));
  EXPECT_EQ(r.slope, 4.0);
  EXPECT_EQ(r.direction, "up");
}

TEST(Trends, NoEntriesAndNoStart) {
  TrendsFixture f;
  const TrendResult r = f.trend(AggKind::Count, TrendUnit::Day, DateRange{});
  EXPECT_TRUE(r.points.empty());
  EXPECT_EQ(r.slope, trends_none);
  EXPECT_EQ(r.direction, "flat");
  // Entries only after the end count as none.
  f.add(utc_ms(2025, 3, 10));
  // The only entry lies nine days after the end, so it cannot supply a start either.
  EXPECT_TRUE(f.trend(AggKind::Count, TrendUnit::Day, DateRange{trends_none, utc_ms(2025, 3, 1)}).points.empty());
}

// The earliest entry is added second, so the start has to come from a search and not from the
// front of the list. The entry one millisecond after now must stay out, although it falls on the
// same day as the last bucket.
TEST(Trends, StartDefaultsToTheEarliestEntryAndEndToNow) {
  TrendsFixture f;  // now: 20 March 2025, 12:00
  f.add(utc_ms(2025, 3, 19, 8), 1);
  f.add(utc_ms(2025, 3, 17, 20), 2);
  f.add(utc_ms(2025, 3, 20, 12) + 1, 100);  // after now
  const TrendResult r = f.trend(AggKind::Sum, TrendUnit::Day, DateRange{});
  EXPECT_EQ(labels(r), (std::vector<std::string>{"2025-03-17", "2025-03-18", "2025-03-19", "2025-03-20"}));
  EXPECT_EQ(r.points[0].value, 2.0);
  // A sum over no entries is missing, not 0; a 0 here would pull the slope down.
  EXPECT_EQ(r.points[1].value, trends_none);
  EXPECT_EQ(r.points[1].count, 0u);
  EXPECT_EQ(r.points[3].value, trends_none);
  // The values 2 and 1 sit at indices 0 and 2, so the slope is (1 - 2) / 2 = -0.5. Closing the gap
  // would give -1.
  EXPECT_EQ(r.slope, -0.5);  // over the bucket indices 0 and 2; empty buckets are gaps
  EXPECT_EQ(r.direction, "down");
}

// A slope counts as movement only if it is not smaller than 1% of the mean magnitude of the
// values. For 100, 102, 104 that limit is 1.02, and the slope 2 passes it; for 0, 1 it is 0.005. A
// single value has no slope and is flat.
TEST(Trends, Directions) {
  struct Case {
    std::vector<double> values;
    std::optional<double> slope;
    const char* direction;
  };
  const Case cases[] = {
      {{100, 100.5, 101}, 0.5, "flat"},  // 1% of the mean 100.5 exceeds 0.5
      {{100, 102, 104}, 2, "up"},
      {{104, 102, 100}, -2, "down"},
      {{5, 5, 5}, 0, "flat"},
      {{7}, trends_none, "flat"},
      {{0, 1}, 1, "up"},
  };
  for (const Case& c : cases) {
    TrendsFixture f;
    for (size_t i = 0; i < c.values.size(); ++i) f.add(utc_ms(2025, 1, 1) + static_cast<int64_t>(i) * kDay, c.values[i]);
    const TrendResult r = f.trend(AggKind::Sum, TrendUnit::Day,
                                  DateRange{utc_ms(2025, 1, 1), utc_ms(2025, 1, 1) + static_cast<int64_t>(c.values.size()) * kDay});
    ASSERT_EQ(r.points.size(), c.values.size());
    // Stops the test before the optional below is read when only one side has a slope.
    ASSERT_EQ(r.slope.has_value(), c.slope.has_value());
    if (c.slope) {
      EXPECT_DOUBLE_EQ(*r.slope, *c.slope);
    }
    EXPECT_EQ(r.direction, c.direction) << c.values.front();
  }
}

// The same double, bit for bit (tells -0 from 0), or both missing.
void expect_same(std::optional<double> got, std::optional<double> want, const std::string& what) {
  // A failed ASSERT returns from this helper only, which is enough to guard the reads below; the
  // calling test goes on with its next case.
  ASSERT_EQ(got.has_value(), want.has_value()) << what;
  if (want) {
    // Comparing bits also lets a NaN match a NaN with the same bits, which == on doubles would
    // refuse.
    EXPECT_EQ(std::bit_cast<uint64_t>(*got), std::bit_cast<uint64_t>(*want)) << what << ": " << *got << " vs " << *want;
  }
}

// Value lists with gaps, non-finite values, signed zeros, sums that round and sums that overflow.
std::vector<std::vector<std::optional<double>>> slope_cases() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::vector<std::optional<double>>> cases = {
      {},
      {1.0},
      {trends_none, 2.0},
      {3.0, trends_none, nan, 5.0},
      {1.0, inf, 2.0, -inf, 4.0},
      {-0.0, 0.0, -0.0},
      {0.1, 0.2, 0.3, trends_none, 0.7, 1.1},
      {1e308, 1e308, -1e308},
      {1e-300, 3e-300, trends_none, 2e-300},
      {100, 100.5, 101},
      {trends_none, trends_none, trends_none},
  };
  // A long irregular list, where the order of additions shows in the last bits.
  std::vector<std::optional<double>> noisy;
  // A fixed seed and unsigned arithmetic, which wraps by definition, give the same list on each
  // run.
  uint64_t x = 12345;
  for (int i = 0; i < 2000; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift leaves 53 bits, which a double holds exactly, and the divisor is 2^53. The
    // quotient therefore lies in [0, 1) and v in [-400, 600).
    const double v = static_cast<double>(x >> 11) / 9007199254740992.0 * 1000.0 - 400.0;
    // Missing is tested first, so a multiple of both 17 and 29 becomes a gap and not a NaN.
    noisy.push_back(x % 17 == 0 ? std::nullopt : x % 29 == 0 ? std::optional<double>(nan) : std::optional<double>(v));
  }
  cases.push_back(noisy);
  return cases;
}

// Calls trend_slope directly, so that non-finite values reach it too. Gaps keep their place in
// both columns, because dropping them would shift the index of each later value.
TEST(Trends, SlopeIsTheStatisticsSlopeOverPointIndices) {
  for (const auto& values : slope_cases()) {
    std::vector<TrendPoint> points;
    Column x, y;
    for (size_t i = 0; i < values.size(); ++i) {
      // All points share the same start, so a slope taken over time instead of position would not
      // match.
      points.push_back(TrendPoint{.start = 0, .label = "", .value = values[i], .count = 1});
      x.emplace_back(static_cast<double>(i));
      y.push_back(values[i]);
    }
    expect_same(trend_slope(points), stat_slope(x, y), "values: " + std::to_string(values.size()));
  }
}

TEST(Trends, SlopeAndDirectionFollowTheStatisticsOfThePoints) {
  for (const auto& values : slope_cases()) {
    // One entry per day that has a finite value; other days stay empty and have no value.
    TrendsFixture f;
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i] && std::isfinite(*values[i])) f.add(utc_ms(2025, 1, 1) + static_cast<int64_t>(i) * kDay, *values[i]);
    }
    // An empty list still gets a range of one day, so the trend has a bucket to work on.
    const int64_t days = static_cast<int64_t>(std::max<size_t>(values.size(), 1));
    const TrendResult r =
        f.trend(AggKind::Sum, TrendUnit::Day, DateRange{utc_ms(2025, 1, 1), utc_ms(2025, 1, 1) + days * kDay});
    // The expected figures are built from the points the trend returned, not from the input, so
    // this checks slope and direction against the points and leaves the sums aside.
    Column x, y;
    NumberList magnitudes;
    for (size_t i = 0; i < r.points.size(); ++i) {
      x.emplace_back(static_cast<double>(i));
      y.push_back(r.points[i].value);
      if (r.points[i].value) magnitudes.push_back(std::fabs(*r.points[i].value));
    }
    const std::string what = "values: " + std::to_string(values.size());
    const std::optional<double> slope = stat_slope(x, y);
    expect_same(r.slope, slope, what);
    std::string direction = "flat";
    if (slope && *slope != 0) {
      const double mean = stat_mean(magnitudes).value_or(std::numeric_limits<double>::quiet_NaN());
      // With a missing or non-finite mean the limit drops to 0, so any non-zero slope then counts
      // as movement.
      const double threshold = std::isfinite(mean) ? 0.01 * mean : 0.0;
      // Written as a negation so that a slope exactly equal to the limit is movement, not flat.
      if (!(threshold > std::fabs(*slope))) direction = *slope > 0 ? "up" : "down";
    }
    EXPECT_EQ(r.direction, direction) << what;
  }
}

// February must appear although the range starts on the 31st, and it stays empty. The first bucket
// starts on 1 January, before the range; the exclusive end on 1 May makes April the last.
TEST(Trends, MonthTrendFromJanuaryThirtyFirst) {
  TrendsFixture f;
  f.add(utc_ms(2025, 1, 31), 1);
  f.add(utc_ms(2025, 3, 2), 4);
  const TrendResult r = f.trend(AggKind::Sum, TrendUnit::Month, DateRange{utc_ms(2025, 1, 31), utc_ms(2025, 5, 1)});
  ASSERT_EQ(r.points.size(), 4u);
  EXPECT_EQ(r.points[0].start, utc_ms(2025, 1, 1));
  EXPECT_EQ(r.points[1].start, utc_ms(2025, 2, 1));
  EXPECT_EQ(r.points[2].start, utc_ms(2025, 3, 1));
  EXPECT_EQ(r.points[3].start, utc_ms(2025, 4, 1));
  EXPECT_EQ(labels(r), (std::vector<std::string>{"Jan 2025", "Feb 2025", "Mar 2025", "Apr 2025"}));
  EXPECT_EQ(r.points[2].value, 4.0);
}

// The entries' order and those outside the range change nothing: a shuffled list with entries
// before and after the range gives the points of the entries inside it, in date order.
TEST(Trends, PointsDoNotDependOnTheEntriesOrderOrOnEntriesOutside) {
  TrendsFixture shuffled;
  TrendsFixture sorted;
  const DateRange range{utc_ms(2025, 1, 1, 0), utc_ms(2025, 1, 11, 0)};
  // Days 7, 2 and 9 occur twice, so some entries share an instant and their order in the list
  // decides the order of addition.
  const int days[] = {7, 2, 9, 2, 0, 5, 9, 3, 7, 1};
  for (size_t i = 0; i < std::size(days); ++i) {
    // Fractions that add up differently in another order.
    shuffled.add(utc_ms(2025, 1, 1 + days[i], 6), 0.1 * static_cast<double>(i + 1) / 3);
  }
  // One entry lies an hour before the start and one exactly on the exclusive end. Their value of
  // 1000 would stand out in any sum.
  shuffled.add(utc_ms(2024, 12, 31, 23), 1000);
  shuffled.add(utc_ms(2025, 1, 11, 0), 1000);
  // Sorts by day but keeps the list order within a day: day 2 gets the entries of i = 1 and then i
  // = 3, as in the shuffled list. Swapping such a pair could change First or Last style results
  // and the rounding of sums.
  for (int day = 0; day < 10; ++day) {
    for (size_t i = 0; i < std::size(days); ++i) {
      if (days[i] == day) sorted.add(utc_ms(2025, 1, 1 + day, 6), 0.1 * static_cast<double>(i + 1) / 3);
    }
  }
  for (const AggKind kind : {AggKind::Sum, AggKind::Count, AggKind::Average, AggKind::Streak}) {
    const TrendResult a = shuffled.trend(kind, TrendUnit::Day, range);
    const TrendResult b = sorted.trend(kind, TrendUnit::Day, range);
    EXPECT_EQ(a.points, b.points);
    EXPECT_EQ(a.slope, b.slope);
    EXPECT_EQ(a.direction, b.direction);
    // With weeks the range cuts through buckets: 1 January 2025 is a Wednesday, so the entry of 31
    // December falls in the first bucket's week, and the one on Saturday 11 January in the last
    // bucket's. Both must still be left out.
    const TrendResult weeks = shuffled.trend(kind, TrendUnit::Week, range);
    EXPECT_EQ(weeks.points, sorted.trend(kind, TrendUnit::Week, range).points);
  }
}

// By UTC days the first two entries would share a bucket; by New York days each of the three has
// its own. The range begins at 07:00 local time and ends exactly at local midnight, so there is no
// bucket for 12 March.
TEST(Trends, BucketsFollowLocalDaysAndStreaksEndWithTheBucket) {
  TrendsFixture f;
  f.context.zone = *TimeZone::from_name("America/New_York");
  // 02:00 UTC on 10 March is still 9 March in New York.
  f.add(utc_ms(2024, 3, 10, 2), 1);
  f.add(utc_ms(2024, 3, 10, 12), 1);
  f.add(utc_ms(2024, 3, 11, 12), 1);
  const TrendResult r =
      f.trend(AggKind::Streak, TrendUnit::Day, DateRange{utc_ms(2024, 3, 9, 12), utc_ms(2024, 3, 12, 4)});
  EXPECT_EQ(labels(r), (std::vector<std::string>{"2024-03-09", "2024-03-10", "2024-03-11"}));
  EXPECT_EQ(r.points[0].start, utc_ms(2024, 3, 9, 5));
  EXPECT_EQ(r.points[1].start, utc_ms(2024, 3, 10, 5));
  EXPECT_EQ(r.points[2].start, utc_ms(2024, 3, 11, 4));
  // Each bucket's streak counts back from its own end over its own items.
  for (const TrendPoint& p : r.points) {
    EXPECT_EQ(p.value, 1.0) << p.label;
    EXPECT_EQ(p.count, 1u) << p.label;
  }
}

// A range of exactly 5000 days fits whole. With 5001 the last day is dropped, so the cap cuts from
// the end and the first point stays at the range's start.
TEST(Trends, AtMostFiveThousandPoints) {
  TrendsFixture f;
  const int64_t start = utc_ms(2000, 1, 1);
  const TrendResult at = f.trend(AggKind::Count, TrendUnit::Day, DateRange{start, start + 5000 * kDay});
  EXPECT_EQ(at.points.size(), kMaxTrendPoints);
  EXPECT_EQ(at.points.back().start, start + 4999 * kDay);
  const TrendResult past = f.trend(AggKind::Count, TrendUnit::Day, DateRange{start, start + 5001 * kDay});
  EXPECT_EQ(past.points.size(), kMaxTrendPoints);
  EXPECT_EQ(past.points.back().start, start + 4999 * kDay);
  // The count of an empty bucket is 0, a real value unlike an empty sum, so a slope exists here.
  EXPECT_EQ(past.slope, 0.0);
  EXPECT_EQ(past.direction, "flat");
}

// A bucket is given only if the start after it can be reached. 31 December 9999 and the year 9999
// have no such start, so the day trend ends on the 30th and the year trend has no points, even
// though an entry lies in that year.
TEST(Trends, EndsAtTheEdgeOfTheSupportedYears) {
  TrendsFixture f;
  const int64_t late = start_of_day_ms(CivilDate{9999, 12, 29}, TimeZone::utc());
  f.add(late + 1000, 1);
  const TrendResult days =
      f.trend(AggKind::Sum, TrendUnit::Day, DateRange{late, std::numeric_limits<int64_t>::max()});
  EXPECT_EQ(labels(days), (std::vector<std::string>{"9999-12-29", "9999-12-30"}));
  const TrendResult years =
      f.trend(AggKind::Sum, TrendUnit::Year, DateRange{late, std::numeric_limits<int64_t>::max()});
  EXPECT_TRUE(years.points.empty());
  // Far in the past a year trend stops at 5000 points.
  const TrendResult old = f.trend(AggKind::Count, TrendUnit::Year,
                                  DateRange{start_of_day_ms(CivilDate{-9999, 6, 1}, TimeZone::utc()), late});
  EXPECT_EQ(old.points.size(), kMaxTrendPoints);
  EXPECT_EQ(old.points.front().label, "-9999");
}

// The trend steps through days by arithmetic wherever the zone keeps one offset; it must give the
// very buckets and labels that stepping with the zone look-ups gives, across daylight-saving
// changes, a skipped day, half-hour offsets, the end of the zone files' transitions and early years.
TEST(Trends, BucketsMatchStepping) {
  // A zone that cannot be loaded fails the test but falls back to UTC, so the remaining zones are
  // still checked.
  const auto zone = [](std::string_view name) {
    auto z = TimeZone::from_name(name);
    EXPECT_TRUE(z) << name;
    return z.value_or(TimeZone::utc());
  };
  const std::vector<std::pair<std::string, TimeZone>> zones = {
      {"UTC", TimeZone::utc()},
      {"+05:30", TimeZone::fixed(5 * 3600 + 1800)},
      {"-09:00", TimeZone::fixed(-9 * 3600)},
      {"+23:59", TimeZone::fixed(23 * 3600 + 59 * 60)},
      {"Europe/Berlin", zone("Europe/Berlin")},
      {"America/New_York", zone("America/New_York")},
      {"America/Sao_Paulo", zone("America/Sao_Paulo")},  // changed its clocks at midnight
      {"Pacific/Apia", zone("Pacific/Apia")},            // skipped 2011-12-30
      {"Australia/Lord_Howe", zone("Australia/Lord_Howe")},
      {"EST5EDT rule", TimeZone::from_posix("EST5EDT,M3.2.0,M11.1.0").value_or(TimeZone::utc())},
      {"+0330 rule", TimeZone::from_posix("<+0330>-3:30").value_or(TimeZone::utc())},
  };
  struct Span {
    CivilDate from, to;
  };
  // The first span holds the day Apia skipped; the last two cross from three-digit to four-digit
  // years and from negative years through 0, where the width of labels is at stake.
  const Span spans[] = {{{2010, 11, 1}, {2012, 3, 1}},
                        {{2016, 10, 1}, {2019, 3, 1}},
                        {{2036, 1, 1}, {2039, 12, 31}},
                        {{998, 12, 1}, {1001, 1, 10}},
                        {{-3, 11, 1}, {1, 2, 1}}};
  for (const auto& [name, z] : zones) {
    for (const Span& span : spans) {
      // Seven hours past UTC midnight, so in UTC the range starts inside a day and the trend has
      // to go back to the bucket's start by itself.
      const int64_t from = start_of_day_ms(span.from, TimeZone::utc()) + 7 * 3600 * 1000;
      const int64_t to = start_of_day_ms(span.to, TimeZone::utc());
      for (const TrendUnit unit : {TrendUnit::Day, TrendUnit::Week, TrendUnit::Month, TrendUnit::Year}) {
        std::vector<TrendPoint> expected;
        // The reference loop: take the start of the bucket that holds the range's start, then ask
        // the zone for each next one until the end or the cap.
        int64_t l = start_of_day_ms(bucket_start_date(to_civil_date(from, z), unit), z);
        while (l < to && expected.size() < kMaxTrendPoints) {
          const int64_t n = next_bucket_start(l, unit, z);
          // Breaks before the point is added, so a bucket without a later start is not expected
          // either.
          if (n <= l) break;
          expected.push_back(
              TrendPoint{.start = l, .label = bucket_label(l, unit, z), .value = trends_none, .count = 0});
          l = n;
        }
        TrendsFixture f;
        f.context.zone = z;
        // There are no entries, so only starts and labels are compared below.
        const TrendResult got = f.trend(AggKind::Count, unit, DateRange{from, to});
        // Equal sizes are required before the loop reads both lists by the same index.
        ASSERT_EQ(got.points.size(), expected.size()) << name << " " << trend_unit_name(unit) << " " << span.from.year;
        for (size_t i = 0; i < expected.size(); ++i) {
          ASSERT_EQ(got.points[i].start, expected[i].start)
              << name << " " << trend_unit_name(unit) << " " << expected[i].label;
          ASSERT_EQ(got.points[i].label, expected[i].label) << name << " " << trend_unit_name(unit);
        }
      }
    }
  }
}

// The year takes four characters and the sign is one of them: 987 becomes 0987 and -5 becomes
// -005.
TEST(Trends, LabelsOfEarlyYearsKeepTheirWidth) {
  const TimeZone utc = TimeZone::utc();
  const int64_t t = start_of_day_ms(CivilDate{987, 3, 4}, utc);
  EXPECT_EQ(bucket_label(t, TrendUnit::Day, utc), "0987-03-04");
  EXPECT_EQ(bucket_label(t, TrendUnit::Week, utc), "0987-W09");
  EXPECT_EQ(bucket_label(t, TrendUnit::Month, utc), "Mar 0987");
  EXPECT_EQ(bucket_label(t, TrendUnit::Year, utc), "0987");
  const int64_t before = start_of_day_ms(CivilDate{-5, 1, 2}, utc);
  EXPECT_EQ(bucket_label(before, TrendUnit::Day, utc), "-005-01-02");
  EXPECT_EQ(bucket_label(before, TrendUnit::Year, utc), "-005");
}

}  // namespace
}  // namespace tw::pure

namespace tw::pure {
namespace {

// The trend over items already in time order against the trend over the entries they describe:
// every unit, a zone with summer time, ranges with and without ends (one ending before it
// starts, one that leaves the supported years), entries without numbers and entries on the
// bounds.
TEST(Trends, ATrendOverOrderedItemsIsTheTrendOverTheirEntries) {
  TrendsFixture f;
  f.context.zone = *TimeZone::from_name("Europe/Berlin");
  const int64_t base = utc_ms(2025, 3, 1, 0);
  for (int i = 0; i < 300; ++i) {
    // The product modulo 60 picks one of 60 half-day slots, and 0 to 4 hours less one are added.
    // Entries i and i + 60 get the same slot and hour, so five entries share each instant. For i =
    // 0 the result is 23:00 UTC on 28 February, which is midnight in Berlin and an hour before
    // base.
    const int64_t at = base + (i * 7919 % 60) * kDay / 2 + (i % 5) * 3600000 - 3600000;
    // Neighbouring doubles near 1e16 are 2 apart, so adding small numbers to it rounds and a sum
    // depends on the order of its terms.
    f.add(at, i % 9 == 4 ? trends_none : std::optional<double>(i % 3 == 0 ? 1e16 : 0.1 * i - 7));
  }
  f.add(utc_ms(2025, 3, 30, 1));  // the night the clocks go forward
  std::vector<std::pair<int64_t, double>> ordered;
  for (const ReadEntry* e : f.entries) {
    const ValueData* v = e->value("n");
    // Both a missing value and a value without a number become NaN, the mark
    // compute_trend_in_order takes for none.
    ordered.emplace_back(e->row.date_start, v != nullptr && v->num ? *v->num : std::nan(""));
  }
  // The sort must be stable: equal instants have to stay in entry order, or the First, Last and
  // rounded sums of tied entries could differ.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<int64_t> instants;
  std::vector<double> numbers;
  for (const auto& [t, n] : ordered) {
    instants.push_back(t);
    numbers.push_back(n);
  }
  // The ranges without an end run to the fixture's now, 20 March 12:00 UTC, so the entries after
  // it drop out there.
  const DateRange ranges[] = {{base, base + 30 * kDay},
                              {base + kDay / 3, std::nullopt},
                              {std::nullopt, base + 20 * kDay},
                              {},
                              {base + 10 * kDay, base + 2 * kDay},
                              {kMinInstantMs, base}};
  for (const TrendUnit unit : {TrendUnit::Day, TrendUnit::Week, TrendUnit::Month, TrendUnit::Year}) {
    // compute_trend_in_order is meant for kinds that accumulate, so a kind added to this list must
    // satisfy agg_kind_accumulates.
    for (const AggKind kind : {AggKind::Count, AggKind::CountValues, AggKind::Sum, AggKind::Average, AggKind::Min,
                               AggKind::Max, AggKind::First, AggKind::Last}) {
      for (const DateRange& range : ranges) {
        SCOPED_TRACE(::testing::Message() << trend_unit_name(unit) << " " << agg_kind_name(kind) << " "
                                          << range.start.value_or(0) << ".." << range.end.value_or(0));
        const TrendResult want = f.trend(kind, unit, range);
        const TrendResult got = compute_trend_in_order(instants, numbers, kind, unit, range, f.context);
        // Compares start, label, value and count of each point exactly, with no tolerance for
        // rounding.
        EXPECT_EQ(got.points, want.points);
        EXPECT_EQ(got.slope, want.slope);
        EXPECT_EQ(got.direction, want.direction);
      }
    }
  }
}

}  // namespace
}  // namespace tw::pure
