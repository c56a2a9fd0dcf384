#include "core/core-pure/formula/civil_time.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "core/json/value.h"

namespace tw::pure {
namespace {

// Milliseconds of a UTC date-time, written out so that cases read like the calendar.
int64_t civil_utc_ms(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return (days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * 1000 + ms;
}

int64_t local_secs(int y, int mo, int d, int h, int mi) { return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60; }

TimeZone zone(const char* name) {
  std::optional<TimeZone> z = TimeZone::from_name(name);
  EXPECT_TRUE(z.has_value()) << name;
  return z.value_or(TimeZone::utc());
}

TEST(CivilTime, InstantsToCivilDates) {
  EXPECT_EQ(to_civil_date(0, TimeZone::utc()), (CivilDate{1970, 1, 1}));
  const ZonedDateTime before = to_civil_datetime(-1, TimeZone::utc());
  EXPECT_EQ(before.date, (CivilDate{1969, 12, 31}));
  EXPECT_EQ(before.time, (CivilTime{23, 59, 59, 999000000}));
  EXPECT_EQ(before.seconds, 0);
  EXPECT_EQ(before.nanoseconds, -1000000);

  EXPECT_EQ(to_civil_date(1700000000000, TimeZone::fixed(7200)), (CivilDate{2023, 11, 15}));
  EXPECT_EQ(to_civil_date(1700000000000, zone("America/New_York")), (CivilDate{2023, 11, 14}));
  EXPECT_EQ(utc_civil_date(civil_utc_ms(2024, 5, 1)), (CivilDate{2024, 5, 1}));
}

TEST(CivilTime, InstantsBeyondTheRangeClampToItsEnds) {
  // The far future clamps to the last supported instant (9999-12-30T22:00Z) instead of
  // collapsing onto 1970-01-01, the same way the far past clamps to the first one.
  for (int64_t t : {kMaxInstantMs + 1, std::numeric_limits<int64_t>::max()}) {
    const ZonedDateTime z = to_civil_datetime(t, TimeZone::utc());
    EXPECT_EQ(z.date, (CivilDate{9999, 12, 30}));
    EXPECT_EQ(z.time, (CivilTime{22, 0, 0, 0}));
    EXPECT_EQ(utc_iso_text(t), "9999-12-30T22:00:00.000Z");
  }
  // The ends of the range stay within the years -9999..9999 in every zone.
  EXPECT_EQ(to_civil_date(kMaxInstantMs, TimeZone::fixed(93599)), (CivilDate{9999, 12, 31}));
  EXPECT_EQ(to_civil_date(kMinInstantMs, TimeZone::fixed(-93599)), (CivilDate{-9999, 1, 1}));
  EXPECT_EQ(to_civil_datetime(std::numeric_limits<int64_t>::min(), TimeZone::utc()).seconds, kMinInstantMs / 1000);
}

TEST(CivilTime, DaylightSavingChangesInTwoZones) {
  struct Case {
    const char* zone;
    int64_t instant;
    CivilDate date;
    int hour, minute;
    int32_t offset;
  };
  const Case cases[] = {
      // Berlin springs forward at 01:00Z (02:00 CET -> 03:00 CEST) and falls back at 01:00Z.
      {"Europe/Berlin", civil_utc_ms(2024, 3, 31, 0, 59), {2024, 3, 31}, 1, 59, 3600},
      {"Europe/Berlin", civil_utc_ms(2024, 3, 31, 1, 0), {2024, 3, 31}, 3, 0, 7200},
      {"Europe/Berlin", civil_utc_ms(2024, 10, 27, 0, 30), {2024, 10, 27}, 2, 30, 7200},
      {"Europe/Berlin", civil_utc_ms(2024, 10, 27, 1, 30), {2024, 10, 27}, 2, 30, 3600},
      // New York at 07:00Z in March and 06:00Z in November.
      {"America/New_York", civil_utc_ms(2024, 3, 10, 6, 59), {2024, 3, 10}, 1, 59, -18000},
      {"America/New_York", civil_utc_ms(2024, 3, 10, 7, 0), {2024, 3, 10}, 3, 0, -14400},
      {"America/New_York", civil_utc_ms(2024, 11, 3, 5, 30), {2024, 11, 3}, 1, 30, -14400},
      {"America/New_York", civil_utc_ms(2024, 11, 3, 6, 30), {2024, 11, 3}, 1, 30, -18000},
  };
  for (const Case& c : cases) {
    const ZonedDateTime z = to_civil_datetime(c.instant, zone(c.zone));
    EXPECT_EQ(z.date, c.date) << c.zone << " " << c.instant;
    EXPECT_EQ(z.time.hour, c.hour) << c.zone << " " << c.instant;
    EXPECT_EQ(z.time.minute, c.minute) << c.zone << " " << c.instant;
    EXPECT_EQ(z.offset_seconds, c.offset) << c.zone << " " << c.instant;
  }
}

TEST(CivilTime, SkippedAndRepeatedLocalTimesResolveCompatibly) {
  struct Case {
    const char* zone;
    int64_t local;
    int64_t expected_ms;
  };
  const Case cases[] = {
      // Skipped: the offset before the jump, so 02:30 lands at 03:30 summer time.
      {"Europe/Berlin", local_secs(2024, 3, 31, 2, 30), civil_utc_ms(2024, 3, 31, 1, 30)},
      {"America/New_York", local_secs(2024, 3, 10, 2, 30), civil_utc_ms(2024, 3, 10, 7, 30)},
      // Repeated: the earlier of the two instants.
      {"Europe/Berlin", local_secs(2024, 10, 27, 2, 30), civil_utc_ms(2024, 10, 27, 0, 30)},
      {"America/New_York", local_secs(2024, 11, 3, 1, 30), civil_utc_ms(2024, 11, 3, 5, 30)},
      // Unambiguous on either side of the change.
      {"Europe/Berlin", local_secs(2024, 10, 27, 3, 0), civil_utc_ms(2024, 10, 27, 2, 0)},
      {"America/New_York", local_secs(2024, 3, 10, 3, 0), civil_utc_ms(2024, 3, 10, 7, 0)},
      // Santiago falls back from 00:00 to 23:00 the day before: 23:30 happens twice.
      {"America/Santiago", local_secs(2024, 4, 6, 23, 30), civil_utc_ms(2024, 4, 7, 2, 30)},
  };
  for (const Case& c : cases) {
    const std::optional<int64_t> s = resolve_local_seconds(c.local, zone(c.zone));
    ASSERT_TRUE(s.has_value()) << c.zone;
    EXPECT_EQ(*s * 1000, c.expected_ms) << c.zone << " " << c.local;
  }
}

// A stretch says one offset for every second in it, and holds the second asked about.
TEST(CivilTime, OffsetStretchesKeepOneOffset) {
  const TimeZone zones[] = {TimeZone::utc(), TimeZone::fixed(-3 * 3600 - 1800), *TimeZone::from_name("Europe/Berlin"),
                            *TimeZone::from_name("Pacific/Apia"),
                            *TimeZone::from_posix("EST5EDT,M3.2.0,M11.1.0"), *TimeZone::from_posix("<+0330>-3:30")};
  const int64_t seconds[] = {-2'000'000'000, 0, 1'325'203'200, 1'711'846'799, 1'711'846'800, 2'100'000'000,
                             4'000'000'000};
  for (const TimeZone& zone : zones) {
    for (const int64_t t : seconds) {
      const OffsetStretch s = offset_stretch(zone, t);
      ASSERT_LE(s.begin, t);
      ASSERT_LT(t, s.end);
      EXPECT_EQ(s.offset, utc_offset_at(zone, t)) << t;
      const int64_t first = std::max<int64_t>(s.begin, kMinInstantMs / 1000);
      const int64_t last = std::min<int64_t>(s.end - 1, kMaxInstantMs / 1000);
      EXPECT_EQ(utc_offset_at(zone, first), s.offset) << t;
      EXPECT_EQ(utc_offset_at(zone, last), s.offset) << t;
      // The second after a bounded stretch has another offset, or another stretch begins there.
      if (s.end < kMaxInstantMs / 1000) {
        EXPECT_EQ(offset_stretch(zone, s.end).begin, s.end) << t;
      }
    }
  }
}

TEST(CivilTime, StartOfDay) {
  // New York's change that day happens at 02:00, after midnight.
  EXPECT_EQ(start_of_day_ms({2024, 3, 10}, zone("America/New_York")), civil_utc_ms(2024, 3, 10, 5));
  // Santiago's clocks jump from 00:00 straight to 01:00: the day starts when they show 01:00.
  EXPECT_EQ(start_of_day_ms({2024, 9, 8}, zone("America/Santiago")), civil_utc_ms(2024, 9, 8, 4));
  // Its autumn midnight exists only once, after the hour from 23:00 is repeated.
  EXPECT_EQ(start_of_day_ms({2024, 4, 7}, zone("America/Santiago")), civil_utc_ms(2024, 4, 7, 4));

  // A 23-hour day in Berlin.
  const TimeZone berlin = zone("Europe/Berlin");
  EXPECT_EQ(local_day_start(civil_utc_ms(2024, 3, 31, 12), berlin), civil_utc_ms(2024, 3, 30, 23));
  EXPECT_EQ(local_day_start(civil_utc_ms(2024, 3, 31, 22, 30), berlin), civil_utc_ms(2024, 3, 31, 22));
  // A 25-hour one: late in the evening is still the same day.
  EXPECT_EQ(local_day_start(civil_utc_ms(2024, 10, 27, 22, 59), berlin), civil_utc_ms(2024, 10, 26, 22));

  // The first and last days cannot be resolved even in UTC: they keep their place at the ends
  // of the range instead of becoming the epoch.
  EXPECT_EQ(start_of_day_ms({9999, 12, 31}, TimeZone::utc()), kMaxInstantMs);
  EXPECT_EQ(start_of_day_ms({-9999, 1, 1}, TimeZone::utc()), kMinInstantMs);
  // A zone that cannot resolve the day falls back to UTC midnight.
  EXPECT_EQ(start_of_day_ms({9999, 12, 30}, TimeZone::fixed(-23 * 3600)), civil_utc_ms(9999, 12, 30));
  EXPECT_EQ(start_of_day_ms({9999, 12, 30}, TimeZone::fixed(-5 * 3600)), civil_utc_ms(9999, 12, 30, 5));
}

TEST(CivilTime, DaylightSavingTimeContinuesBeyondListedTransitions) {
  struct Case {
    const char* zone;
    int64_t instant;
    int32_t offset;
  };
  const Case cases[] = {
      {"America/New_York", civil_utc_ms(2050, 7, 1), -14400},  {"America/New_York", civil_utc_ms(2050, 12, 1), -18000},
      {"Europe/Berlin", civil_utc_ms(2100, 7, 1), 7200},       {"Europe/Berlin", civil_utc_ms(2100, 1, 1), 3600},
      {"Australia/Sydney", civil_utc_ms(2060, 1, 1), 39600},   {"Australia/Sydney", civil_utc_ms(2060, 7, 1), 36000},
      {"America/Santiago", civil_utc_ms(2050, 1, 15), -10800}, {"America/Santiago", civil_utc_ms(2050, 7, 15), -14400},
      {"Asia/Tokyo", civil_utc_ms(2090, 7, 1), 32400},         {"Europe/Berlin", civil_utc_ms(9999, 7, 1), 7200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_civil_datetime(c.instant, zone(c.zone)).offset_seconds, c.offset) << c.zone << " " << c.instant;
  }
  // Skipped local times far in the future still resolve like today's.
  EXPECT_EQ(*resolve_local_seconds(local_secs(2050, 3, 13, 2, 30), zone("America/New_York")) * 1000,
            civil_utc_ms(2050, 3, 13, 7, 30));
}

// The POSIX rule at the end of a zone file, read here independently of the code under test.
std::string footer_of(const std::string& name) {
  std::ifstream in("/usr/share/zoneinfo/" + name, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() < 2 || data.back() != '\n') return {};
  const size_t start = data.rfind('\n', data.size() - 2);
  return start == std::string::npos ? std::string() : data.substr(start + 1, data.size() - start - 2);
}

// Beyond the transitions a zone file lists, its POSIX rule decides. Every zone's rule must read
// and continue the listed transitions seamlessly: where the listed transitions run out in 2037
// (regular rules, listed as far as 32-bit times reach) the rule must agree with their last five
// years; elsewhere (fixed rules, or zones such as Gaza whose listed transitions follow Ramadan
// until later) with the offset in force after the last transition.
TEST(CivilTime, ZoneRulesAgreeWithListedTransitionsForEveryZone) {
  const date::tzdb& db = date::get_tzdb();
  int with_dst = 0;
  for (const date::time_zone& z : db.zones) {
    ASSERT_TRUE(TimeZone::from_name(z.name()).has_value()) << z.name();
    const std::string footer = footer_of(z.name());
    if (footer.empty()) continue;
    const std::optional<TimeZone> rule = TimeZone::from_posix(footer);
    ASSERT_TRUE(rule.has_value()) << z.name() << " " << footer;
    const int64_t last = z.get_info(date::sys_seconds(std::chrono::seconds(kMaxInstantMs / 1000))).begin
                             .time_since_epoch()
                             .count();
    const bool dst = footer.find(',') != std::string::npos;
    with_dst += dst;
    const bool regular = civil_from_days(last / 86400).year == 2037;
    const int64_t from = regular ? last - 5 * 365 * 86400 : last;
    for (int64_t t = from; t <= last + 86400; t += regular ? 86400 + 3607 : 3600) {
      const auto info = z.get_info(date::sys_seconds(std::chrono::seconds(t)));
      ASSERT_EQ(utc_offset_at(*rule, t), info.offset.count()) << z.name() << " " << footer << " at " << t;
    }
  }
  EXPECT_GT(with_dst, 50);
}

TEST(CivilTime, PosixAndFixedZones) {
  const std::optional<TimeZone> us = TimeZone::from_posix("EST5EDT,M3.2.0,M11.1.0");
  ASSERT_TRUE(us.has_value());
  EXPECT_EQ(us->kind(), TimeZone::Kind::Posix);
  EXPECT_EQ(us->name(), "");
  const TimeZone ny = zone("America/New_York");
  for (int64_t t : {civil_utc_ms(2024, 3, 10, 6, 59), civil_utc_ms(2024, 3, 10, 7), civil_utc_ms(2024, 11, 3, 5, 59),
                    civil_utc_ms(2024, 11, 3, 6), civil_utc_ms(2024, 7, 4)}) {
    EXPECT_EQ(utc_offset_at(*us, t / 1000), utc_offset_at(ny, t / 1000)) << t;
  }
  // Southern hemisphere with negative transition times and quoted names.
  const std::optional<TimeZone> south = TimeZone::from_posix("<-04>4<-03>,M9.1.6/24,M4.1.6/24");
  ASSERT_TRUE(south.has_value());
  EXPECT_EQ(utc_offset_at(*south, civil_utc_ms(2030, 1, 15) / 1000), -10800);
  EXPECT_EQ(utc_offset_at(*south, civil_utc_ms(2030, 6, 15) / 1000), -14400);
  const std::optional<TimeZone> greenland = TimeZone::from_posix("<-02>2<-01>,M3.5.0/-1,M10.5.0/0");
  ASSERT_TRUE(greenland.has_value());
  EXPECT_EQ(utc_offset_at(*greenland, civil_utc_ms(2030, 7, 1) / 1000), -3600);
  EXPECT_EQ(utc_offset_at(*TimeZone::from_posix("<+0330>-3:30"), 0), 12600);

  for (const char* bad : {"", "E5", "EST", "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M3.2.0", "EST5x"}) {
    EXPECT_FALSE(TimeZone::from_posix(bad).has_value()) << bad;
  }

  EXPECT_EQ(TimeZone::fixed(200000).fixed_offset(), 93599);
  EXPECT_EQ(TimeZone::fixed(-5400).name(), "");
  EXPECT_EQ(to_civil_datetime(0, TimeZone::fixed(-5400)).time, (CivilTime{22, 30, 0, 0}));
}

TEST(CivilTime, ZonesByName) {
  EXPECT_EQ(TimeZone::from_name("UTC")->kind(), TimeZone::Kind::Utc);
  EXPECT_EQ(TimeZone::from_name("UTC")->name(), "UTC");
  EXPECT_EQ(TimeZone::from_name("Europe/Berlin")->name(), "Europe/Berlin");
  for (const char* bad : {"", "Nope/Zone", "../../etc/passwd", "europe/berlin"}) {
    EXPECT_FALSE(TimeZone::from_name(bad).has_value()) << bad;
  }
}

// The database's own names for UTC are known without reading the database: each must still read
// as the system's zone file of that name does (name, offset, abbreviation, wall-clock times), at
// instants across the whole range, also past any file's last transition. Names that only resemble
// them keep their own answers.
TEST(CivilTime, TheDatabaseNamesOfUtcReadAsTheirZoneFiles) {
  const int64_t instants[] = {kMinInstantMs / 1000, -5'000'000'000, -1, 0, 1'700'000'000, 4'102'444'800,
                              kMaxInstantMs / 1000};
  for (const char* name : {"Etc/UTC", "Etc/UCT", "Etc/Universal", "Etc/Zulu", "UCT", "Universal", "Zulu"}) {
    const TimeZone z = zone(name);
    EXPECT_EQ(z.kind(), TimeZone::Kind::Database) << name;
    EXPECT_EQ(z.name(), name);
    const date::time_zone* file = date::locate_zone(name);
    for (int64_t t : instants) {
      const date::sys_info info = file->get_info(date::sys_seconds(std::chrono::seconds(t)));
      EXPECT_EQ(utc_offset_at(z, t), info.offset.count()) << name << " " << t;
      EXPECT_EQ(zone_abbreviation(z, t), info.abbrev) << name << " " << t;
      const OffsetStretch stretch = offset_stretch(z, t);
      EXPECT_TRUE(stretch.begin <= t && t < stretch.end && stretch.offset == 0) << name << " " << t;
      EXPECT_EQ(resolve_local_seconds(t, z), t) << name << " " << t;
      EXPECT_EQ(to_civil_datetime(t * 1000, z).time, to_civil_datetime(t * 1000, TimeZone::utc()).time) << name;
    }
  }
  // GMT is another zone of offset 0, with its own abbreviation; a name in other letters is no zone.
  EXPECT_EQ(zone_abbreviation(zone("Etc/GMT"), 0), "GMT");
  for (const char* bad : {"etc/utc", "Etc/UTC ", "Etc/utc", "zulu"}) EXPECT_FALSE(TimeZone::from_name(bad)) << bad;
}

TEST(CivilTime, EntryInstants) {
  const TimeZone utc = TimeZone::utc();
  // All-day: local midnight of the stored day in the reader's zone.
  EXPECT_EQ(entry_instant(civil_utc_ms(2024, 5, 1), std::nullopt, true, zone("America/Los_Angeles")),
            civil_utc_ms(2024, 5, 1, 7));
  EXPECT_EQ(entry_instant(civil_utc_ms(2024, 5, 1), "Asia/Tokyo", true, zone("Asia/Tokyo")),
            civil_utc_ms(2024, 4, 30, 15));
  // Timed in another zone: the same wall-clock time in the reader's zone.
  const int64_t paris_15h = civil_utc_ms(2024, 5, 1, 13);
  EXPECT_EQ(entry_instant(paris_15h, "Europe/Paris", false, utc), civil_utc_ms(2024, 5, 1, 15));
  EXPECT_EQ(entry_instant(paris_15h + 789, "Europe/Paris", false, zone("America/New_York")),
            civil_utc_ms(2024, 5, 1, 19, 0, 0, 789));
  // Unknown zone, no zone, an empty name, or the reader's own zone: unchanged.
  EXPECT_EQ(entry_instant(paris_15h, "Mars/Olympus", false, utc), paris_15h);
  EXPECT_EQ(entry_instant(paris_15h, std::nullopt, false, utc), paris_15h);
  EXPECT_EQ(entry_instant(paris_15h, "", false, utc), paris_15h);
  EXPECT_EQ(entry_instant(paris_15h, "Europe/Paris", false, zone("Europe/Paris")), paris_15h);
  // A reader's zone without a name never matches: the recorded zone is honoured.
  EXPECT_EQ(entry_instant(paris_15h, "Europe/Paris", false, TimeZone::fixed(3600)), civil_utc_ms(2024, 5, 1, 14));
  // 02:30 recorded in UTC falls into New York's skipped hour: compatible resolution.
  EXPECT_EQ(entry_instant(civil_utc_ms(2024, 3, 10, 2, 30), "UTC", false, zone("America/New_York")),
            civil_utc_ms(2024, 3, 10, 7, 30));
}

TEST(CivilTime, DateTexts) {
  EXPECT_EQ(date_text({2025, 3, 7}), "2025-03-07");
  EXPECT_EQ(date_text({5, 1, 2}), "0005-01-02");
  EXPECT_EQ(date_text({-44, 3, 15}), "-044-03-15");
  EXPECT_EQ(utc_iso_text(civil_utc_ms(2025, 3, 7, 12, 34, 56, 789)), "2025-03-07T12:34:56.789Z");
  EXPECT_EQ(utc_iso_text(-1), "1969-12-31T23:59:59.999Z");
}

TEST(CivilTime, ParseDateOnly) {
  struct Case {
    const char* text;
    std::optional<CivilDate> date;
  };
  const Case cases[] = {
      {"2024-02-29", CivilDate{2024, 2, 29}},
      {"2023-02-29", std::nullopt},
      {"2024-2-29", std::nullopt},
      {"2024-02-29T00:00Z", std::nullopt},
      {"+999-01-01", CivilDate{999, 1, 1}},
      {"-044-03-15", CivilDate{-44, 3, 15}},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"2024/04/01", std::nullopt},
      {"20x4-04-01", std::nullopt},
      {"+---01-01", std::nullopt},
      {" 2024-04-1", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2000-02-29", CivilDate{2000, 2, 29}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_date_only(c.text), c.date) << c.text;
}

TEST(CivilTime, ParseTimeText) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  const Case cases[] = {
      {"  2024-06-01 \t", civil_utc_ms(2024, 6, 1)},
      {"\u00a02024-06-01\u3000", civil_utc_ms(2024, 6, 1)},
      {"2024-06-01T12:00:00+02:00", civil_utc_ms(2024, 6, 1, 10)},
      {"2025-03-07T12:34:56.789Z", civil_utc_ms(2025, 3, 7, 12, 34, 56, 789)},
      {"2025-03-07T13:34:56+01:00", civil_utc_ms(2025, 3, 7, 12, 34, 56)},
      {"2025-03-07t12:34:56.789123456z", civil_utc_ms(2025, 3, 7, 12, 34, 56, 789)},
      {"2025-03-07 12:34:56-0530", civil_utc_ms(2025, 3, 7, 18, 4, 56)},
      {"2025-03-07T12:34Z", civil_utc_ms(2025, 3, 7, 12, 34)},
      {"2025-03-07T12:34:56,5Z", civil_utc_ms(2025, 3, 7, 12, 34, 56, 500)},
      {"2025-03-07T12:34:56Z[Europe/Paris]", civil_utc_ms(2025, 3, 7, 12, 34, 56)},
      {"1969-12-31T23:59:59.999Z", -1},
      {"June 1", std::nullopt},
      {"2025-03-07T12:34:56", std::nullopt},  // no offset: not an instant
      {"2025-03-07T24:00:00Z", std::nullopt},
      {"2025-02-30T12:00:00Z", std::nullopt},
      {"2025-03-07T12:34:56.Z", std::nullopt},
      {"2025-03-07T12:34:56.1234567890Z", std::nullopt},
      {"2025-03-07T12:34:56Z junk", std::nullopt},
      {"2025-03-07T12:34:56+26:00", std::nullopt},
      {"9999-12-31T23:59:59Z", std::nullopt},  // beyond the supported instants
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_time_text(c.text), c.ms) << c.text;
}

TEST(CivilTime, JsonTimes) {
  EXPECT_EQ(json_time_ms(json::Value(1.9)), 1);
  EXPECT_EQ(json_time_ms(json::Value(-1.9)), -1);
  EXPECT_EQ(json_time_ms(json::Value(true)), std::nullopt);
  EXPECT_EQ(json_time_ms(json::Value()), std::nullopt);
  EXPECT_EQ(json_time_ms(json::Value(json::Array{})), std::nullopt);
  EXPECT_EQ(json_time_ms(json::Value("2024-06-01")), civil_utc_ms(2024, 6, 1));
  EXPECT_EQ(json_time_ms(json::Value("soon")), std::nullopt);
  EXPECT_EQ(json_time_ms(json::Value(int64_t{1700000000000})), 1700000000000);
  EXPECT_EQ(json_time_ms(json::Value(1e300)), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(json_time_ms(json::Value(-1e300)), std::numeric_limits<int64_t>::min());
}

TEST(CivilTime, CalendarArithmetic) {
  for (int64_t days : {int64_t{-4371588}, int64_t{-719468}, int64_t{-1}, int64_t{0}, int64_t{59}, int64_t{2932896}}) {
    const CivilDate d = civil_from_days(days);
    EXPECT_EQ(days_from_civil(d.year, d.month, d.day), days);
  }
  EXPECT_EQ(civil_from_days(0), (CivilDate{1970, 1, 1}));
  EXPECT_EQ(civil_from_days(-719468), (CivilDate{0, 3, 1}));
  EXPECT_EQ(days_in_month(2024, 2), 29);
  EXPECT_EQ(days_in_month(2100, 2), 28);
  EXPECT_EQ(days_in_month(2000, 2), 29);
  EXPECT_FALSE(is_valid_date(10000, 1, 1));
  EXPECT_TRUE(is_valid_date(-9999, 1, 1));
}

TEST(CivilTimeTexts, ZoneAbbreviations) {
  const TimeZone vilnius = *TimeZone::from_name("Europe/Vilnius");
  const TimeZone eastern = *TimeZone::from_posix("EST5EDT,M3.2.0,M11.1.0");
  const TimeZone kolkata_like = *TimeZone::from_posix("<+0530>-5:30");
  struct Case {
    const TimeZone* zone;
    int64_t seconds;
    std::string_view abbreviation;
  };
  const Case cases[] = {
      {&vilnius, 1'717'394'400, "EEST"},  // June 2024
      {&vilnius, 1'709'251'200, "EET"},   // March 2024, before the change
      {&vilnius, 4'118'126'400, "EEST"},  // July 2100: past the zone file's last transition
      {&eastern, 1'720'000'000, "EDT"},   {&eastern, 1'704'067'200, "EST"},
      {&kolkata_like, 1'720'000'000, "+0530"},
  };
  for (const Case& c : cases) EXPECT_EQ(zone_abbreviation(*c.zone, c.seconds), c.abbreviation) << c.seconds;
  EXPECT_EQ(zone_abbreviation(TimeZone::utc(), 0), "UTC");
  EXPECT_EQ(zone_abbreviation(TimeZone::fixed(3 * 3600), 0), "+03");
  EXPECT_EQ(zone_abbreviation(TimeZone::fixed(-(5 * 3600 + 30 * 60)), 0), "-0530");
}

TEST(CivilTimeTexts, LongDayText) {
  EXPECT_EQ(long_day_text(CivilDate{2024, 6, 3}), "Monday 3 June 2024");
  EXPECT_EQ(long_day_text(CivilDate{2024, 2, 29}), "Thursday 29 February 2024");
  EXPECT_EQ(long_day_text(CivilDate{1970, 1, 1}), "Thursday 1 January 1970");
  EXPECT_EQ(long_day_text(CivilDate{1969, 12, 28}), "Sunday 28 December 1969");
}

}  // namespace
}  // namespace tw::pure
