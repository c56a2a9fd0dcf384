#include "core/folder/format/entry_dates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tw::folder {
namespace {

struct DateTextCase {
  int64_t ms;
  bool all_day;
  std::optional<std::string_view> zone;
  std::string_view want;
};

// 2026-10-11T04:00:00Z.
constexpr int64_t kSevenInHelsinki = 1791691200000;

TEST(EntryDateText, WritesDaysAndMomentsInTheirZones) {
  const DateTextCase cases[] = {
      {kSevenInHelsinki - 4 * 3600000, true, std::nullopt, "2026-10-11"},
      // An all-day date is its UTC day, whatever zone it names.
      {kSevenInHelsinki - 4 * 3600000, true, "Pacific/Honolulu", "2026-10-11"},
      {kSevenInHelsinki, false, "Europe/Helsinki", "2026-10-11T07:00:00+03:00"},
      {kSevenInHelsinki, false, std::nullopt, "2026-10-11T04:00:00Z"},
      {1500, false, std::nullopt, "1970-01-01T00:00:01.500Z"},
      {-500, false, std::nullopt, "1969-12-31T23:59:59.500Z"},
      {kSevenInHelsinki, false, "America/St_Johns", "2026-10-11T01:30:00-02:30"},
      // Winter time in Helsinki.
      {1767225600000, false, "Europe/Helsinki", "2026-01-01T02:00:00+02:00"},
      // A named zone writes its offset even when it is zero, an unknown one counts as UTC.
      {kSevenInHelsinki, false, "UTC", "2026-10-11T04:00:00+00:00"},
      {kSevenInHelsinki, false, "Mars/Olympus", "2026-10-11T04:00:00+00:00"},
      {kSevenInHelsinki, false, "", "2026-10-11T04:00:00Z"},
      // Local mean time has offset seconds: the clock is shown at the written offset, so the
      // text still names the same moment.
      {-62135596800000, false, "Europe/Helsinki", "0001-01-01T01:39:00+01:39"},
      {-62135596800000, false, "America/St_Johns", "0000-12-31T20:30:00-03:30"},
      // Years below 1000 keep four places; the calendar's ends are written as numbers beyond.
      {-62135596800000, true, std::nullopt, "0001-01-01"},
      {-62198755200000, true, std::nullopt, "-001-01-01"},
      {253402300800000, false, std::nullopt, "253402300800000"},
      {-377705116800001, true, std::nullopt, "-377705116800001"},
  };
  for (const DateTextCase& c : cases) {
    EXPECT_EQ(date_text(c.ms, c.all_day, c.zone), c.want) << c.ms << " " << c.zone.value_or("(none)");
    EXPECT_EQ(folder_time_text(c.ms, c.all_day, c.zone), c.want);
  }
}

struct ParseCase {
  std::string_view text;
  std::optional<std::string_view> zone;
  FolderDate want;
};

TEST(ParseFolderDate, ReadsDaysMomentsAndWallClockTimes) {
  const ParseCase cases[] = {
      {"2026-10-11", std::nullopt, {kSevenInHelsinki - 4 * 3600000, true}},
      {"  2026-10-11\n", "Europe/Helsinki", {kSevenInHelsinki - 4 * 3600000, true}},
      {"2026-10-11T07:00:00+03:00", std::nullopt, {kSevenInHelsinki, false}},
      {"2026-10-11T07:00:00+03:00", "America/New_York", {kSevenInHelsinki, false}},
      {"2026-10-11 04:00:00Z", std::nullopt, {kSevenInHelsinki, false}},
      {"2026-10-11T04:00:00.250Z", std::nullopt, {kSevenInHelsinki + 250, false}},
      // Without an offset: the wall clock of the given zone, UTC when there is none.
      {"2026-10-11T07:00", "Europe/Helsinki", {kSevenInHelsinki, false}},
      {"2026-10-11 07:00:00.5", "Europe/Helsinki", {kSevenInHelsinki + 500, false}},
      {"2026-10-11T04:00:00", std::nullopt, {kSevenInHelsinki, false}},
      {"2026-10-11T04:00:00", "Nowhere/Special", {kSevenInHelsinki, false}},
      {"1969-12-31T23:59:59.500", std::nullopt, {-500, false}},
  };
  for (const ParseCase& c : cases) {
    const auto got = parse_folder_date(c.text, c.zone);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseFolderDate, RefusesWhatIsNoDateWithThePersonsText) {
  for (std::string_view text : {"", "  ", "tomorrow", "2026-13-01", "2026-02-30", "2026-10-11T", "2026-10-11T25:00",
                                "2026-10-11 07:00 +03:00", "11.10.2026", "2026-10-11T07:00:00+03:00 extra"}) {
    const auto got = parse_folder_date(text, "Europe/Helsinki");
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error(),
              "\"" + std::string(text) +
                  "\" is not a date. Write 2026-10-11 for a day or 2026-10-11T07:00:00+03:00 for a moment.");
  }
}

TEST(ParseFolderDate, ReadsBackEveryWrittenText) {
  const std::optional<std::string_view> zones[] = {std::nullopt, "Europe/Helsinki", "America/St_Johns", "Asia/Kolkata",
                                                   "UTC",        "Mars/Olympus"};
  const int64_t instants[] = {
      0, 1500, -500, kSevenInHelsinki, kSevenInHelsinki + 999, -62135596800000, 253402207199999};
  // A day before the year 1 reads back too.
  EXPECT_EQ(parse_folder_date(date_text(-62198755200000, true, std::nullopt), std::nullopt),
            (FolderDate{-62198755200000, true}));
  for (const auto& zone : zones) {
    for (int64_t ms : instants) {
      for (bool all_day : {false, true}) {
        const int64_t stored = all_day ? ms - ((ms % 86400000) + 86400000) % 86400000 : ms;
        const std::string text = date_text(stored, all_day, zone);
        // The zone of the reader does not matter: a moment carries its offset.
        const auto got = parse_folder_date(text, "Pacific/Auckland");
        ASSERT_TRUE(got.has_value()) << text << ": " << got.error();
        EXPECT_EQ(*got, (FolderDate{stored, all_day})) << text;
      }
    }
  }
}

TEST(ParseFolderDateRange, SplitsAtTheFirstSlashWhoseLeftPartIsADate) {
  constexpr int64_t kDay = 86400000;
  constexpr int64_t k1011 = 1791676800000;  // 2026-10-11T00:00:00Z
  struct RangeCase {
    std::string_view text;
    std::optional<std::string_view> zone;
    FolderDateRange want;
  };
  const RangeCase cases[] = {
      {"2026-10-11", std::nullopt, {{k1011, true}, std::nullopt}},
      {" 2026-10-11/2026-10-12 ", std::nullopt, {{k1011, true}, FolderDate{k1011 + kDay, true}}},
      // A moment on one side and a day on the other each keep their own form.
      {"2026-10-11T07:00:00+03:00/2026-10-12", std::nullopt,
       {{k1011 + 4 * 3600000, false}, FolderDate{k1011 + kDay, true}}},
      // Wall-clock times on both sides are read in the zone.
      {"2026-10-11 09:00/2026-10-11 10:30", "Europe/Helsinki",
       {{k1011 + 6 * 3600000, false}, FolderDate{k1011 + 7 * 3600000 + 1800000, false}}},
      {"2026-10-11/2026-10-11", std::nullopt, {{k1011, true}, FolderDate{k1011, true}}},
  };
  for (const RangeCase& c : cases) {
    const auto got = parse_folder_date_range(c.text, c.zone);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseFolderDateRange, GivesTheMessageOfThePartThatFailsOrOfAnEndBeforeItsStart) {
  const std::string not_a_date = "\" is not a date. Write 2026-10-11 for a day or 2026-10-11T07:00:00+03:00 for a moment.";
  const std::pair<std::string_view, std::string> cases[] = {
      {"2026-10-12/2026-10-11", "The end of \"2026-10-12/2026-10-11\" is before its start."},
      {"2026-10-11/soon", "\"soon" + not_a_date},
      {"2026-10-11/", "\"" + not_a_date},
      // No "/" with a date before it: the whole text is one date, and does not read.
      {"a/b/c", "\"a/b/c" + not_a_date},
      {"soon", "\"soon" + not_a_date},
  };
  for (const auto& [text, message] : cases) {
    const auto got = parse_folder_date_range(text, std::nullopt);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error(), message) << text;
  }
  // A text of many "/" is refused like any other (and in one pass, not one read per "/").
  const std::string slashes(200000, '/');
  EXPECT_FALSE(parse_folder_date_range(slashes, std::nullopt).has_value());
  EXPECT_FALSE(parse_folder_date_range(std::string(100000, 'x') + slashes, std::nullopt).has_value());
}

}  // namespace
}  // namespace tw::folder
