/*
 * Checks the text given for instants, whole days and periods, and the reading of dates back into
 * milliseconds. Two helpers flatten a parse result, success or error, into one string, so a table
 * row or a single comparison covers value, flag, zone and message. The expected numbers are fixed
 * UTC milliseconds, which hold only while the device's zone is pinned by the fixture. The long run
 * over many instants instead uses format_ms_in_zone as its reference, so that function's own fixed
 * cases must hold for the run to mean anything.
 */
#include "core/tools/fmt/answer_dates.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/platform/environment.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using test_support::json_of;
// Two hours ahead of UTC in winter and three in summer, so a wrong choice of offset shows up as a
// shift of one hour.
const std::optional<std::string> kVilnius = "Europe/Vilnius";

// The device's zone is UTC in these tests, so "no zone" is predictable.
class AnswerDates : public ::testing::Test {
  // GoogleTest builds a new fixture for each test, so the variable is set before the body runs.
  platform::ScopedEnvVar tz_{"TZ", "UTC"};
};

// `json` is JSON text, so a date string carries its own quotes. The suffixes appear only when set:
// a bare number means neither a whole day nor a zone.
std::string value_text(std::string_view json, const std::optional<std::string>& zone) {
  auto v = parse_date_value(json_of(json), zone);
  if (!v) return v.error().message;
  return std::to_string(v->ms) + (v->all_day ? " all-day" : "") + (v->zone ? " " + *v->zone : "");
}

std::string arg_text(std::string_view text, bool is_end, const std::optional<std::string>& zone) {
  auto v = parse_date_arg(text, is_end, zone);
  return v ? std::to_string(*v) : v.error().message;
}

TEST_F(AnswerDates, FormatsInstantsDaysAndOutOfRangeTimes) {
  EXPECT_EQ(format_ms_in_zone(1791691200000, kVilnius, false), "2026-10-11T07:00:00+03:00");
  EXPECT_EQ(format_ms_in_zone(1791691200000, std::nullopt, false), "2026-10-11T04:00:00+00:00");
  EXPECT_EQ(format_ms_in_zone(1791691200000, "Not/AZone", false), "2026-10-11T04:00:00+00:00");
  // Honolulu is ten hours behind UTC, so this midnight is still 10 October there; an all-day date
  // must ignore the zone to give the 11th.
  EXPECT_EQ(format_ms_in_zone(1791676800000, "Pacific/Honolulu", true), "2026-10-11");
  EXPECT_EQ(format_ms_in_zone(1791676800000, "America/St_Johns", false), "2026-10-10T21:30:00-02:30");
  // Past the limits the input comes back as digits, and the next case shows that all_day does not
  // change this.
  EXPECT_EQ(format_ms_in_zone(253402207200001, std::nullopt, false), "253402207200001");
  EXPECT_EQ(format_ms_in_zone(-377705023201001, std::nullopt, true), "-377705023201001");
}

// One formatter keeps a zone, an offset's stretch and two days from one instant to the next: a
// run that moves between days, across midnights and offset changes, before 1970 by less than a
// second, to the limits of the years shown and past them, and between zones, gives what each
// instant gives alone.
TEST_F(AnswerDates, OneFormatterForManyInstantsGivesWhatEachGivesAlone) {
  const int64_t day = 86'400'000;
  const int64_t vilnius_spring = 1774746000000;  // 2026-03-29 01:00 UTC, the clocks go forward
  const int64_t vilnius_autumn = 1792890000000;  // 2026-10-25 01:00 UTC, the clocks go back
  // The small negatives test rounding down: -999 ms belongs to second -1, shown as 23:59:59 on
  // 1969-12-31, while -1001 belongs to second -2. The last two values lie on either side of the
  // start of year 1.
  std::vector<int64_t> run = {0,
                              -1,
                              -999,
                              -1000,
                              -1001,
                              -day - 1,
                              -day,
                              day - 1,
                              day,
                              1,
                              2 * day + 5,
                              day + 7,
                              pure::kMinInstantMs,
                              pure::kMinInstantMs - 1,
                              pure::kMaxInstantMs,
                              pure::kMaxInstantMs + 1,
                              -62135596800001,
                              -62135596800000};
  // The steps fall just before, on and after each change, and an hour either side, where a
  // stretch's end taken as inclusive would give the wrong offset.
  for (int64_t base : {vilnius_spring, vilnius_autumn}) {
    for (int64_t step :
         std::initializer_list<int64_t>{-3'600'001, -1, 0, 1, 3'599'999, 3'600'000, 7'200'000, -day, day})
      run.push_back(base + step);
  }
  // Three days in turn, more than the formatter keeps.
  for (int k = 0; k < 9; ++k) run.push_back(vilnius_autumn + (k % 3) * day + k * 1000);
  // The null and unknown names both end up as UTC but differ as names. Lord Howe's clocks move by
  // half an hour, not a whole one.
  const std::vector<std::optional<std::string>> zones = {std::nullopt, kVilnius, "America/St_Johns",
                                                         "Australia/Lord_Howe", "Not/AZone"};
  // Must stay outside the loops: a new formatter for each instant would have no kept state to go
  // stale.
  AnswerTimes times;
  // The second pass returns to zones met earlier and mixes in all-day dates, which must not
  // disturb what is kept for instants.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& zone : zones) {
      for (size_t k = 0; k < run.size(); ++k) {
        // All-day dates now and then, between instants of the zone.
        const bool all_day = pass == 1 && k % 5 == 0;
        // The view is compared at once, since the next text() call overwrites it.
        EXPECT_EQ(times.text(run[k], zone, all_day), format_ms_in_zone(run[k], zone, all_day))
            << run[k] << " " << zone.value_or("(none)") << (all_day ? " all day" : "");
      }
    }
  }
}

TEST_F(AnswerDates, ReadsDateValues) {
  const std::string_view bad = " is not a date.";
  struct Case {
    std::string_view json;
    std::optional<std::string> zone;
    std::string want;
  };
  // An offset in the text fixes the instant, yet the zone reported is the one passed in, not the
  // bracketed one. Fractions are cut to milliseconds: .1239 gives 123. The largest unsigned 64-bit
  // number is refused because it does not fit the signed milliseconds.
  const Case cases[] = {
      {R"(" 2026-10-11 ")", kVilnius, "1791676800000 all-day"},
      {R"("2026-10-11T04:00:00Z")", kVilnius, "1791691200000 Europe/Vilnius"},
      {R"("2026-10-11T07:00:00+03:00[Europe/Vilnius]")", std::nullopt, "1791691200000"},
      {R"("2026-10-11T07:00")", kVilnius, "1791691200000 Europe/Vilnius"},
      {R"("2026-10-11T07:00:00.1239")", std::nullopt, "1791702000123"},
      // 03:30 does not exist on 2026-03-29 in Vilnius: it moves forward by the hour.
      {R"("2026-03-29T03:30")", kVilnius, "1774747800000 Europe/Vilnius"},
      // 03:30 happens twice on 2026-10-25: the earlier one.
      {R"("2026-10-25T03:30")", kVilnius, "1792888200000 Europe/Vilnius"},
      {"1791691200000", std::nullopt, "1791691200000"},
      {"-5", std::nullopt, "-5"},
      {"1.5", std::nullopt, "\"1.5\"" + std::string(bad)},
      {"true", std::nullopt, "\"true\"" + std::string(bad)},
      {"null", std::nullopt, "\"null\"" + std::string(bad)},
      {"[1]", std::nullopt, "\"[1]\"" + std::string(bad)},
      {R"("2026-02-30")", std::nullopt, "\"2026-02-30\"" + std::string(bad)},
      {R"("2026-10-11T25:00")", std::nullopt, "\"2026-10-11T25:00\"" + std::string(bad)},
      {R"("2026-10-11T07:00+03:00junk")", std::nullopt, "\"2026-10-11T07:00+03:00junk\"" + std::string(bad)},
      {"18446744073709551615", std::nullopt, "\"18446744073709551615\"" + std::string(bad)},
  };
  for (const Case& c : cases) EXPECT_EQ(value_text(c.json, c.zone), c.want) << c.json;
  auto e = parse_date_value(json_of("false"), std::nullopt);
  // Stops here on an unexpected success, before error() is read.
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::Invalid);
  EXPECT_EQ(e.error().fix,
            "Use YYYY-MM-DD for a whole day, or an ISO date-time such as 2026-10-11T07:00:00+03:00 (or "
            "2026-10-11T07:00 with tz).");
}

TEST_F(AnswerDates, ReadsPeriodBounds) {
  // Midnight in Vilnius is 21:00 UTC the day before; as an end, the same day gives a value
  // 86400000 ms later.
  EXPECT_EQ(arg_text("2026-10-11", false, kVilnius), "1791666000000");
  EXPECT_EQ(arg_text("2026-10-11", true, kVilnius), "1791752400000");
  EXPECT_EQ(arg_text("2026-10-11T07:00", false, kVilnius), "1791691200000");
  EXPECT_EQ(arg_text("2026-10-11T07:00", true, kVilnius), "1791691200001");
  EXPECT_EQ(arg_text("2026-10-11T07:00:00+03:00", true, std::nullopt), "1791691200001");
  EXPECT_EQ(arg_text("2028-02-28", true, std::nullopt), "1835395200000");  // leap year: the 29th
  // As an end this day needs the first instant of year 10000, so it is refused, not clamped.
  EXPECT_EQ(arg_text("9999-12-31", true, std::nullopt), "\"9999-12-31\" is not a date.");
  EXPECT_EQ(arg_text("-9999-01-01", false, "Pacific/Kiritimati"), "\"-9999-01-01\" is not a date.");
  EXPECT_EQ(arg_text("soon", false, std::nullopt), "\"soon\" is not a date.");
}

TEST_F(AnswerDates, DescribesRanges) {
  // Vilnius midnights fall on the previous UTC day, so naming the days in UTC would give 30
  // September as the start. The end is exclusive, so 1 November reads as 31 October.
  int64_t oct1 = *parse_date_arg("2026-10-01", false, kVilnius);
  int64_t nov1 = *parse_date_arg("2026-11-01", false, kVilnius);
  EXPECT_EQ(describe_range(std::nullopt, kVilnius), "all time");
  EXPECT_EQ(describe_range(pure::DateRange{}, kVilnius), "all time");
  EXPECT_EQ(describe_range(pure::DateRange{oct1, nov1}, kVilnius), "2026-10-01 to 2026-10-31");
  EXPECT_EQ(describe_range(pure::DateRange{oct1, std::nullopt}, kVilnius), "from 2026-10-01");
  EXPECT_EQ(describe_range(pure::DateRange{std::nullopt, nov1}, kVilnius), "until 2026-10-31");
}

TEST_F(AnswerDates, SmallAnswerParts) {
  json::Value o = json::Object{{"a", 1}};
  put_unless_null(o, "a", json::Value());
  put_unless_null(o, "b", json::Value("x"));
  EXPECT_EQ(o, json_of(R"({"a":1,"b":"x"})"));
  std::vector<JsonLeaf> stored = {{"a", json::Value(1)}, {"b", json::Value("x")}, {"n", json::Value(std::nan(""))}};
  std::vector<JsonLeaf> asked = {
      {"a", json::Value(1.0)}, {"b", json::Value("x")}, {"c", json::Value()}, {"n", json::Value(std::nan(""))}};
  // Only "b" matches: "a" is 1.0 against 1, "c" has no stored path, and NaN differs even from
  // itself.
  EXPECT_EQ(pairs_not_in(asked, stored), (std::vector<std::string>{"a", "c", "n"}));
  EXPECT_EQ(next_cursor_text(40, 20), "60");
}

}  // namespace
}  // namespace tw::tools
