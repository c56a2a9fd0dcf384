/*
 * Pins the range ends to exact milliseconds and checks the zone fallback and the order of new ids.
 */
#include "core/tools/context/write_answers.h"

#include <gtest/gtest.h>


namespace tw::tools {
namespace {

TEST(WriteAnswers, DateRangesAndZones) {
  EXPECT_EQ(parse_date_range_args(std::nullopt, std::nullopt, "Europe/Vilnius").value(), std::nullopt);
  auto day = parse_date_range_args(std::nullopt, "2026-10-11", "Europe/Vilnius").value();
  EXPECT_EQ(day, (pure::DateRange{std::nullopt, 1791752400000}));
  auto instant = parse_date_range_args("2026-10-11", "2026-10-11T07:00:00+03:00", "Europe/Vilnius").value();
  // The instant is 1791691200000; the end is one more because the range leaves its end out.
  EXPECT_EQ(instant, (pure::DateRange{1791666000000, 1791691200001}));
  auto bad = parse_date_range_args(" soon ", "nope", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "\"soon\" is not a date.");

  EXPECT_EQ(time_zone_by_name("Europe/Vilnius"), "Europe/Vilnius");
  // Comparing the two fallbacks keeps the test independent of this computer's zone.
  EXPECT_EQ(time_zone_by_name("Mars/Olympus"), time_zone_by_name(std::nullopt));

  std::string a = new_id_text(), b = new_id_text();
  EXPECT_LT(a, b);
  EXPECT_EQ(a.size(), 36u);
}

}  // namespace
}  // namespace tw::tools
