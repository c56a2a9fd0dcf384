#include "core/tools/dashboard/period_windows.h"

#include <gtest/gtest.h>

namespace tw::tools {
namespace {

Day day_of(int y, int m, int dd) {
  return Day{static_cast<int16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(dd)};
}

std::string starts_text(BucketSize size, Day first, Day last) {
  auto r = bucket_starts(size, DayWindow{first, last});
  if (!r) return r.error().message;
  std::string out;
  for (Day s : *r) out += (out.empty() ? "" : " ") + pure::date_text(s);
  return out;
}

TEST(PeriodWindows, BucketStartsAlignToWeeksAndMonths) {
  EXPECT_EQ(starts_text(BucketSize::Week, day_of(2024, 1, 3), day_of(2024, 1, 9)), "2024-01-01 2024-01-08");
  EXPECT_EQ(starts_text(BucketSize::Month, day_of(2024, 1, 31), day_of(2024, 2, 1)), "2024-01-01 2024-02-01");
  EXPECT_EQ(starts_text(BucketSize::Day, day_of(2024, 2, 28), day_of(2024, 3, 1)), "2024-02-28 2024-02-29 2024-03-01");
  // A Sunday belongs to the week of the Monday six days before it.
  EXPECT_EQ(bucket_start(BucketSize::Week, day_of(2024, 1, 7)), day_of(2024, 1, 1));
  EXPECT_EQ(bucket_start(BucketSize::Week, day_of(2024, 1, 8)), day_of(2024, 1, 8));
  EXPECT_EQ(next_bucket_start(BucketSize::Month, day_of(2024, 1, 31)), day_of(2024, 2, 29));
  EXPECT_EQ(next_bucket_start(BucketSize::Day, day_of(9999, 12, 31)), std::nullopt);
}

TEST(PeriodWindows, AtMostFiveThousandBuckets) {
  const Day first = day_of(2000, 1, 1);
  const Day last5000 = *add_days(first, 4999);
  auto ok = bucket_starts(BucketSize::Day, DayWindow{first, last5000});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 5000u);
  const Day last5001 = *add_days(first, 5000);
  auto too_many = bucket_starts(BucketSize::Day, DayWindow{first, last5001});
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message, "2000-01-01 to 2013-09-09 holds more than 5000 day buckets.");
  EXPECT_EQ(too_many.error().fix, "Use a shorter window or a bigger granularity (at most 5000 buckets).");
  EXPECT_TRUE(bucket_starts(BucketSize::Week, DayWindow{first, last5001}));
}

TEST(PeriodWindows, CalendarSteps) {
  EXPECT_EQ(add_months(day_of(2024, 3, 31), -1), day_of(2024, 2, 29));
  EXPECT_EQ(add_months(day_of(2023, 3, 31), -1), day_of(2023, 2, 28));
  EXPECT_EQ(add_months(day_of(2024, 11, 15), 3), day_of(2025, 2, 15));
  EXPECT_EQ(add_months(day_of(9999, 12, 1), 1), std::nullopt);
  EXPECT_EQ(add_days(day_of(2024, 3, 1), -1), day_of(2024, 2, 29));
  EXPECT_EQ(add_days(day_of(2024, 3, 1), INT64_MAX), std::nullopt);
  EXPECT_EQ(add_days(day_of(-9999, 1, 1), -1), std::nullopt);
  EXPECT_EQ(window_day_count(DayWindow{day_of(2024, 2, 1), day_of(2024, 2, 29)}), 29);
  EXPECT_EQ(window_day_count(DayWindow{day_of(2024, 2, 1), day_of(2024, 2, 1)}), 1);
}

TEST(PeriodWindows, YearChecksAndDayArguments) {
  EXPECT_TRUE(check_window_years(DayWindow{day_of(1900, 1, 1), day_of(2200, 12, 31)}));
  auto outside = check_window_years(DayWindow{day_of(1899, 12, 31), day_of(2000, 1, 1)});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "The window goes outside the years 1900 to 2200.");
  EXPECT_FALSE(check_window_years(std::nullopt));
  EXPECT_FALSE(check_window_years(DayWindow{day_of(2000, 1, 1), day_of(2201, 1, 1)}));

  struct Case {
    std::string_view text;
    std::string_view want;  // the day, or the error's message and fix
  };
  const Case cases[] = {
      {" 2026-10-05 ", "2026-10-05"},
      {"2026-02-30", R"(Anchor "2026-02-30" is not a day. | Use YYYY-MM-DD.)"},
      {"+999-01-01", R"(Anchor "+999-01-01" is not a day. | Use YYYY-MM-DD.)"},
      {"2026-10-05T10:00", R"(Anchor "2026-10-05T10:00" is not a day. | Use YYYY-MM-DD.)"},
      {"1899-12-31", "Anchor 1899-12-31 is outside the years 1900 to 2200. | Pass a day between 1900-01-01 and 2200-12-31."},
  };
  for (const Case& c : cases) {
    auto r = parse_day_arg(c.text, "Anchor");
    EXPECT_EQ(r ? pure::date_text(*r) : r.error().message + " | " + r.error().fix, c.want) << c.text;
  }

  EXPECT_EQ(from_to_window(day_of(2026, 10, 5), day_of(2026, 10, 5), "Range"),
            (DayWindow{day_of(2026, 10, 5), day_of(2026, 10, 5)}));
  auto reversed = from_to_window(day_of(2026, 10, 5), day_of(2026, 10, 4), "Range");
  ASSERT_FALSE(reversed);
  EXPECT_EQ(reversed.error().message, "Range starts on 2026-10-05, after it ends on 2026-10-04.");
  EXPECT_EQ(reversed.error().fix, "Pass from on or before to.");
  auto early_to = from_to_window(day_of(2026, 10, 5), day_of(1800, 1, 1), "Range");
  ASSERT_FALSE(early_to);
  EXPECT_EQ(early_to.error().message, "Range to 1800-01-01 is outside the years 1900 to 2200.");
}

}  // namespace
}  // namespace tw::tools
