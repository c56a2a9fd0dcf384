// Date and time functions through whole formulas: each case evaluates a formula with the
// built-in functions in a zone at a moment and compares the result, datetimes written as the
// wall-clock time of that zone with its offset (which fixes the instant), or the exact failure.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/formula/evaluator.h"
#include "core/core-pure/formula/parser.h"

namespace tw::pure {
namespace {

// References name a datetime in RFC 3339 form (prop("2024-03-31T02:30:00+01:00")) or one of a
// few fixed values.
class DateEnv : public FormulaEnv {
 public:
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and so
  // cannot be used in a constructor. A mistyped zone or moment is therefore recorded as a failure
  // while the env is still built and the case still runs, so its result may be wrong for that
  // reason alone.
  DateEnv(std::string_view zone_name, std::string_view now_text) {
    auto zone = TimeZone::from_name(zone_name);
    EXPECT_TRUE(zone) << zone_name;
    // Without the check an unknown name would dereference an empty result. zone_ then keeps its
    // default-constructed value.
    if (zone) zone_ = *zone;
    auto now = parse_time_text(now_text);
    EXPECT_TRUE(now) << now_text;
    // A moment that does not parse becomes 0, which is 1970-01-01T00:00:00Z, after the failure
    // above has been recorded.
    now_ = now.value_or(0);
    // The formulas write these as values.nothing, values.far and so on. The keys hold just the
    // part after the dot, which is the text resolve() looks up.
    values_.emplace("nothing", FormulaValue::null());
    // Thirty minutes, there to be refused: weekday() wants a datetime and the amount of dateAdd()
    // a plain number, so a duration must not pass for either.
    values_.emplace("minutes", FormulaValue::duration(30));
    // NaN compares false with everything, so the magnitude test in dateAdd() (fabs(amount) > 1e12)
    // would let it through. This value covers the separate isfinite test, without which NaN would
    // be cast to an integer.
    values_.emplace("nan", FormulaValue::number(std::nan("")));
    values_.emplace("inf", FormulaValue::number(std::numeric_limits<double>::infinity()));
    // The two ends of the 64-bit millisecond range, far outside the years -9999 to 9999. With them
    // dateBetween() has to subtract in more than 64 bits, the minute and hour steps of dateAdd()
    // overflow, and its calendar units must refuse the date.
    values_.emplace("far", FormulaValue::datetime(std::numeric_limits<int64_t>::max()));
    values_.emplace("early", FormulaValue::datetime(std::numeric_limits<int64_t>::min()));
  }

  // The fixed names are tried first, then the text is parsed as a time; a text that is neither
  // gives nullopt, meaning the reference is unknown, as opposed to a ValueResult that holds a
  // failure. parse_time_text is not given the zone, so a bare date such as "2024-05-01" means the
  // same instant in every env. The cases outside UTC therefore write Z or an offset in each
  // prop().
  std::optional<ValueResult> resolve(std::string_view text) override {
    if (auto it = values_.find(text); it != values_.end()) return it->second;
    if (auto t = parse_time_text(text)) return FormulaValue::datetime(*t);
    return std::nullopt;
  }
  // A stored moment and not the system clock, so that now() == now() holds and the expected texts
  // can be fixed.
  int64_t now_ms() override { return now_; }
  TimeZone time_zone() override { return zone_; }
  std::optional<ValueResult> children_value(std::string_view) override { return std::nullopt; }

  // Lets dates_run() write a datetime in the very zone the formula was evaluated in; with another
  // zone the expected wall-clock times and offsets would not match.
  const TimeZone& zone() const { return zone_; }

 private:
  TimeZone zone_;
  int64_t now_ = 0;
  // std::less<> allows find() with the string_view given to resolve() without building a
  // std::string for each lookup.
  std::map<std::string, FormulaValue, std::less<>> values_;
};

// "2024-03-31T03:30:00.000+02:00" in the env's zone.
std::string local_text(int64_t ms, const TimeZone& zone) {
  // The civil reading clamps instants outside the supported years, so two different far-off
  // instants could be written alike here. Such results are compared as values in
  // InstantsBeyondTheCivilRange instead.
  const ZonedDateTime z = to_civil_datetime(ms, zone);
  const int32_t off = z.offset_seconds;
  // The sign is written on its own and the digits come from the magnitude, since dividing a
  // negative offset would put a minus into the hour and minute fields as well. For New York in
  // winter, off = -18000 gives a = 18000, then 18000 / 3600 = 5 and a remainder of 0, written
  // "-05:00". Seconds of an offset are dropped.
  const int32_t a = off < 0 ? -off : off;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}", z.date.year, z.date.month, z.date.day,
                     z.time.hour, z.time.minute, z.time.second, z.time.nanosecond / 1000000, off < 0 ? '-' : '+',
                     a / 3600, a % 3600 / 60);
}

// Turns each outcome into one string, so that a case can expect a value or a failure in the same
// way. The prefixes keep the stages apart: "parse error: " for a formula that was not read and
// "error: " for one that failed in evaluation. A wrong number of arguments is expected with the
// second prefix, so it must get through the parser.
std::string dates_run(std::string_view formula, DateEnv& env) {
  auto expr = parse_formula(formula);
  if (!expr) return "parse error: " + expr.error().debug();
  ValueResult r = evaluate_formula(*expr, env);
  if (!r) return "error: " + r.error();
  // Datetimes get their own branch so that the expected text shows the local time and the offset.
  // The offset is needed to tell apart the two passes through a repeated hour, such as 02:30+02:00
  // and 02:30+01:00.
  if (r->is(ValueKind::Datetime)) return "datetime " + local_text(r->as_datetime(), env.zone());
  std::ostringstream os;
  // The unqualified call finds the PrintTo overload that belongs to FormulaValue, the hook gtest
  // uses for its own messages. Its wording ("number 1.5", "text \"...\"", "boolean true") is thus
  // part of what the cases expect, and changing it breaks them.
  PrintTo(*r, &os);
  return os.str();
}

// Both members are views and own nothing. The cases fill them with string literals, which outlive
// any run; a temporary std::string would leave them dangling.
struct Case {
  std::string_view formula;
  std::string_view expected;
};

// Runs each formula in an env of its own, so nothing carries over from one case to the next.
// EXPECT_EQ lets the remaining cases run after a mismatch, and the message names the formula, zone
// and moment, because the reported source line is the same for all of them.
void run_cases(std::string_view zone, std::string_view now, std::span<const Case> cases) {
  for (const Case& c : cases) {
    DateEnv env(zone, now);
    EXPECT_EQ(dates_run(c.formula, env), c.expected) << c.formula << " in " << zone << " at " << now;
  }
}

// The result is the first argument minus the second: 09:30 less 08:00 is 5400000 ms, which is 90
// minutes or 1.5 hours, and swapping the arguments flips the sign. Half a second gives 500 / 60000
// = 0.00833..., so fractions survive. Units must match exactly, including case and spaces. The
// case with a null and the unit 1 must report the null, since the unit is checked last.
TEST(DateFunctions, DateBetween) {
  const Case cases[] = {
      {R"(dateBetween(prop("2024-05-01T09:30:00Z"), prop("2024-05-01T08:00:00Z"), "hours"))", "number 1.5"},
      {R"(dateBetween(prop("2024-05-01T08:00:00Z"), prop("2024-05-01T09:30:00Z"), "hours"))", "number -1.5"},
      {R"(dateBetween(prop("2024-05-01T09:30:00Z"), prop("2024-05-01T08:00:00Z"), "minutes"))", "number 90"},
      {R"(dateBetween(prop("2024-05-02T20:00:00Z"), prop("2024-05-01T08:00:00Z"), "days"))", "number 1.5"},
      {R"(dateBetween(prop("2024-05-01T08:00:00.500Z"), prop("2024-05-01T08:00:00Z"), "minutes"))",
       "number 0.008333333333333333"},
      {R"(dateBetween(prop("2024-05-01"), prop("2024-05-01T08:00:00Z"), "Minutes"))",
       "error: dateBetween() unsupported unit \"Minutes\""},
      {R"(dateBetween(prop("2024-05-01"), prop("2024-05-01"), "weeks"))",
       "error: dateBetween() unsupported unit \"weeks\""},
      {R"(dateBetween(prop("2024-05-01"), prop("2024-05-01"), " days"))",
       "error: dateBetween() unsupported unit \" days\""},
      {R"(dateBetween("2024-05-01", prop("2024-05-01"), "days"))", "error: dateBetween() requires a datetime, got text"},
      {R"(dateBetween(prop("2024-05-01"), 3, "days"))", "error: dateBetween() requires a datetime, got number"},
      {R"(dateBetween(prop("2024-05-01"), values.nothing, 1))", "error: dateBetween() requires a datetime, got null"},
      {R"(dateBetween(prop("2024-05-01"), prop("2024-05-01"), 1))", "error: dateBetween() requires text, got number"},
      {R"(dateBetween(prop("2024-05-01"), prop("2024-05-01")))", "error: dateBetween() requires exactly 3 arguments"},
  };
  run_cases("UTC", "2024-05-01T12:00:00Z", cases);
}

// Results beyond the years the civil reading covers, compared as exact values.
TEST(DateFunctions, InstantsBeyondTheCivilRange) {
  // Holds the expected result as a FormulaValue and not as text, because local_text() cannot show
  // these instants faithfully.
  struct ExactCase {
    std::string_view formula;
    FormulaValue expected;
  };
  // The largest minus the smallest 64-bit value is 2^64 - 1, which rounds to 2^64 as a double,
  // hence ldexp(1.0, 64). The expected values divide by 60000 and then by 1440 in the same order
  // as date_between(), so the rounding agrees to the last bit. The amounts of 1e12 are the largest
  // that dateAdd() accepts: 1e12 hours is 3.6e18 ms, still below the 64-bit limit of about
  // 9.22e18.
  const ExactCase cases[] = {
      // The two farthest datetimes differ by more than 64 bits hold.
      {"dateBetween(values.far, values.early, \"minutes\")", FormulaValue::number(std::ldexp(1.0, 64) / 60000)},
      {"dateBetween(values.early, values.far, \"days\")", FormulaValue::number(-std::ldexp(1.0, 64) / 60000 / 1440)},
      // Minutes and hours work on the instant, wherever it lands.
      {"dateAdd(prop(\"1970-01-01\"), 1000000000000, \"minutes\")", FormulaValue::datetime(60'000'000'000'000'000)},
      {"dateAdd(prop(\"1970-01-01\"), -1000000000000, \"hours\")",
       FormulaValue::datetime(-3'600'000'000'000'000'000)},
  };
  for (const ExactCase& c : cases) {
    DateEnv env("UTC", "2024-05-01T12:00:00Z");
    auto expr = parse_formula(c.formula);
    // ASSERT here and below because the next statements dereference the result. A failure ends the
    // whole test, so unlike in run_cases() the later cases are not tried.
    ASSERT_TRUE(expr) << c.formula;
    ValueResult r = evaluate_formula(*expr, env);
    ASSERT_TRUE(r) << c.formula << ": " << r.error();
    EXPECT_TRUE(r->same_as(c.expected)) << c.formula << " gave " << ::testing::PrintToString(*r);
  }
}

TEST(DateFunctions, NowAndToday) {
  // The list is a temporary whose elements live until the end of this call, long enough for the
  // span that run_cases() takes. now() must keep the milliseconds, while today() drops everything
  // below the day.
  run_cases("UTC", "2024-05-01T12:34:56.789Z",
            std::initializer_list<Case>{
                {"now()", "datetime 2024-05-01T12:34:56.789+00:00"},
                {"now() == now()", "boolean true"},
                {"today()", "datetime 2024-05-01T00:00:00.000+00:00"},
                {"now(1)", "error: now() takes no arguments"},
                {"today(1)", "error: today() takes no arguments"},
            });
  // 23:30 UTC is already the next day two hours east of UTC.
  run_cases("Africa/Johannesburg", "2024-06-01T23:30:00Z",
            std::initializer_list<Case>{
                {"today()", "datetime 2024-06-02T00:00:00.000+02:00"},
                {"dateBetween(now(), today(), \"minutes\")", "number 90"},
            });
  // 22:30 on 9 March in New York is 03:30 UTC on the 10th.
  run_cases("America/New_York", "2024-03-10T03:30:00Z",
            std::initializer_list<Case>{{"today()", "datetime 2024-03-09T00:00:00.000-05:00"}});
  // A day whose midnight the clocks skip (00:00 straight to 01:00) starts at 01:00.
  run_cases("America/Sao_Paulo", "2018-11-04T12:00:00Z",
            std::initializer_list<Case>{{"today()", "datetime 2018-11-04T01:00:00.000-02:00"}});
}

// A week belongs to the year that holds its Thursday. 3 January 2021 is a Sunday whose week has
// its Thursday on 31 December 2020, so it is still in week 53; 30 December 2024 is a Monday whose
// Thursday is 2 January 2025, so it is already in week 1.
TEST(DateFunctions, WeeksAndDaysOfTheYear) {
  // 1 March 2024 is day 31 + 29 + 1 = 61. 2000 and 2100 cover both sides of the century rule: only
  // the first is a leap year. The instant one millisecond before 1970 must round down to Wednesday
  // 31 December (3); rounding towards zero would land on Thursday 1 January (4).
  const Case cases[] = {
      {R"(isoWeek(prop("2021-01-03")))", "number 53"},
      {R"(isoWeek(prop("2021-01-04")))", "number 1"},
      {R"(isoWeek(prop("2020-12-31")))", "number 53"},
      {R"(isoWeek(prop("2024-12-29")))", "number 52"},
      {R"(isoWeek(prop("2024-12-30")))", "number 1"},
      {R"(isoWeek(prop("2019-12-30")))", "number 1"},
      {R"(isoWeek(prop("2023-01-01")))", "number 52"},
      {R"(isoWeek(prop("2026-01-01")))", "number 1"},
      {R"(isoWeek(prop("2027-01-03")))", "number 53"},
      {R"(isoWeek(prop("2024-06-15")))", "number 24"},
      {R"(dayOfYear(prop("2024-01-01")))", "number 1"},
      {R"(dayOfYear(prop("2024-03-01")))", "number 61"},
      {R"(dayOfYear(prop("2024-12-31")))", "number 366"},
      {R"(dayOfYear(prop("2023-12-31")))", "number 365"},
      {R"(dayOfYear(prop("2000-12-31")))", "number 366"},
      {R"(dayOfYear(prop("2100-12-31")))", "number 365"},
      {R"(weekday(prop("2024-01-01")))", "number 1"},
      {R"(weekday(prop("2024-01-07")))", "number 7"},
      {R"(weekday(prop("1969-12-31T23:59:59.999Z")))", "number 3"},
      {R"(isoWeek("2024-01-01"))", "error: isoWeek() requires a datetime, got text"},
      {R"(dayOfYear(values.nothing))", "error: dayOfYear() requires a datetime, got null"},
      {R"(weekday(values.minutes))", "error: weekday() requires a datetime, got duration"},
  };
  run_cases("UTC", "2024-05-01T12:00:00Z", cases);
  // The civil date is the zone's: late on Sunday 29 December in UTC is Monday in Berlin, and
  // early on Monday 1 January in UTC is still Sunday in New York.
  run_cases("Europe/Berlin", "2024-05-01T12:00:00Z",
            std::initializer_list<Case>{
                {R"(isoWeek(prop("2024-12-29T23:30:00Z")))", "number 1"},
                {R"(weekday(prop("2024-12-29T23:30:00Z")))", "number 1"},
                {R"(dayOfYear(prop("2024-12-31T23:30:00Z")))", "number 1"},
            });
  // 03:00 UTC on 1 January 2024 is 22:00 on 31 December 2023 in New York. dayOfYear() must count
  // from the first day of that local year, which gives 365; mixing in the UTC year would give 0.
  run_cases("America/New_York", "2024-05-01T12:00:00Z",
            std::initializer_list<Case>{
                {R"(weekday(prop("2024-01-01T03:00:00Z")))", "number 7"},
                {R"(dayOfYear(prop("2024-01-01T03:00:00Z")))", "number 365"},
                {R"(isoWeek(prop("2021-01-04T03:00:00Z")))", "number 53"},
            });
}

// 5 March shows whether day and month are swapped and whether a number is padded: "iso" pads, the
// slash formats do not, as year 999 also shows. For "time", hour 0 is written as 12 AM, hour 12 as
// 12 PM and hour 15 as 3 PM, and 11:59:59 stays 11:59 because seconds are cut and not rounded. 27
// December 2026 reaches the last entry of both name tables, Sunday and December.
TEST(DateFunctions, FormatDate) {
  const Case cases[] = {
      {R"(formatDate(prop("2026-03-05T15:07:00Z"), "iso"))", "text \"2026-03-05\""},
      {R"(formatDate(prop("2026-03-05T15:07:00Z"), "ymd"))", "text \"2026/3/5\""},
      {R"(formatDate(prop("2026-03-05T15:07:00Z"), "mdy"))", "text \"3/5/2026\""},
      {R"(formatDate(prop("2026-03-05T15:07:00Z"), "dmy"))", "text \"5/3/2026\""},
      {R"(formatDate(prop("2026-03-05T15:07:00Z"), "full"))", "text \"March 5, 2026\""},
      {R"(formatDate(prop("2026-03-05T15:07:00Z"), "monthday"))", "text \"March 5\""},
      {R"(formatDate(prop("2026-03-05T15:07:00Z"), "weekday"))", "text \"Thursday\""},
      {R"(formatDate(prop("2026-03-05T15:07:00Z"), "time"))", "text \"3:07 PM\""},
      {R"(formatDate(prop("2026-03-05T15:07:00Z"), "time24"))", "text \"15:07\""},
      {R"(formatDate(prop("2026-03-05T00:05:00Z"), "time"))", "text \"12:05 AM\""},
      {R"(formatDate(prop("2026-03-05T00:05:00Z"), "time24"))", "text \"00:05\""},
      {R"(formatDate(prop("2026-03-05T12:00:00Z"), "time"))", "text \"12:00 PM\""},
      {R"(formatDate(prop("2026-03-05T11:59:59Z"), "time"))", "text \"11:59 AM\""},
      {R"(formatDate(prop("2026-12-27"), "weekday"))", "text \"Sunday\""},
      {R"(formatDate(prop("2026-12-27"), "full"))", "text \"December 27, 2026\""},
      {R"(formatDate(prop("0999-01-02"), "iso"))", "text \"0999-01-02\""},
      {R"(formatDate(prop("0999-01-02"), "ymd"))", "text \"999/1/2\""},
      {R"(formatDate(prop("2026-03-05"), "ISO"))", "error: formatDate() unsupported format \"ISO\""},
      {R"(formatDate(prop("2026-03-05"), ""))", "error: formatDate() unsupported format \"\""},
      {R"(formatDate(1, "iso"))", "error: formatDate() requires a datetime, got number"},
      {R"(formatDate(prop("2026-03-05"), true))", "error: formatDate() requires text, got boolean"},
  };
  run_cases("UTC", "2024-05-01T12:00:00Z", cases);
  // 23:30 UTC is the next day east of UTC.
  run_cases("Africa/Johannesburg", "2024-05-01T12:00:00Z",
            std::initializer_list<Case>{
                {R"(formatDate(prop("2026-03-05T23:30:00Z"), "iso"))", "text \"2026-03-06\""},
                {R"(formatDate(prop("2026-03-05T23:30:00Z"), "weekday"))", "text \"Friday\""},
                {R"(formatDate(prop("2026-03-05T23:30:00Z"), "time"))", "text \"1:30 AM\""},
            });
}

// Months are counted on one running number. From January 2024, 13 months on is 2024 * 12 + 0 + 13
// = 24301, which is year 2025 with remainder 1, so February, and day 31 is cut to 28. Going back
// 13 gives 24275, year 2022 with remainder 11, so December, where 31 fits. Fractions are cut
// towards zero: 1.9 moves one day, -1.9 moves one day back and 0.9 nothing.
TEST(DateFunctions, DateAddCalendarArithmetic) {
  // Two failures are told apart near the edges. A count over the limit of its unit, such as 19999
  // years, is "out of range" before any date is computed. A count within the limit that lands too
  // far, such as 19998 years from 2024, is "outside the supported years". The last years that fit
  // are 2024 + 7975 = 9999 and 2024 - 12023 = -9999.
  const Case cases[] = {
      {R"(dateAdd(prop("2024-01-31T10:00:00Z"), 1, "months"))", "datetime 2024-02-29T10:00:00.000+00:00"},
      {R"(dateAdd(prop("2023-01-31T10:00:00Z"), 1, "months"))", "datetime 2023-02-28T10:00:00.000+00:00"},
      {R"(dateAdd(prop("2024-05-31T10:00:00Z"), 1, "months"))", "datetime 2024-06-30T10:00:00.000+00:00"},
      {R"(dateAdd(prop("2024-03-31T10:00:00Z"), -1, "months"))", "datetime 2024-02-29T10:00:00.000+00:00"},
      {R"(dateAdd(prop("2024-01-31T10:00:00Z"), 13, "months"))", "datetime 2025-02-28T10:00:00.000+00:00"},
      {R"(dateAdd(prop("2024-01-31T10:00:00Z"), -13, "months"))", "datetime 2022-12-31T10:00:00.000+00:00"},
      {R"(dateAdd(prop("2024-01-31T10:00:00Z"), -1, "months"))", "datetime 2023-12-31T10:00:00.000+00:00"},
      {R"(dateAdd(prop("2024-02-29T10:00:00Z"), 1, "years"))", "datetime 2025-02-28T10:00:00.000+00:00"},
      {R"(dateAdd(prop("2024-02-29T10:00:00Z"), 4, "years"))", "datetime 2028-02-29T10:00:00.000+00:00"},
      {R"(dateAdd(prop("2024-02-29T10:00:00Z"), -100, "years"))", "datetime 1924-02-29T10:00:00.000+00:00"},
      {R"(dateAdd(prop("2024-12-31T23:59:59Z"), 1, "days"))", "datetime 2025-01-01T23:59:59.000+00:00"},
      {R"(dateAdd(prop("2024-02-28T08:00:00Z"), 2, "weeks"))", "datetime 2024-03-13T08:00:00.000+00:00"},
      {R"(dateAdd(prop("2024-02-28T08:00:00Z"), 1.9, "days"))", "datetime 2024-02-29T08:00:00.000+00:00"},
      {R"(dateAdd(prop("2024-02-28T08:00:00Z"), -1.9, "days"))", "datetime 2024-02-27T08:00:00.000+00:00"},
      {R"(dateAdd(prop("2024-02-28T08:00:00Z"), 0.9, "months"))", "datetime 2024-02-28T08:00:00.000+00:00"},
      {R"(dateAdd(prop("2024-02-28T08:00:00Z"), 90, "minutes"))", "datetime 2024-02-28T09:30:00.000+00:00"},
      {R"(dateAdd(prop("2024-02-28T08:00:00Z"), -9, "hours"))", "datetime 2024-02-27T23:00:00.000+00:00"},
      // The millisecond part stays, also before 1970 where it counts back from the next second.
      {R"(dateAdd(prop("2024-01-31T10:00:00.123Z"), 1, "months"))", "datetime 2024-02-29T10:00:00.123+00:00"},
      {R"(dateAdd(prop("1969-12-31T23:59:59.250Z"), 1, "days"))", "datetime 1970-01-01T23:59:59.250+00:00"},
      {R"(dateAdd(prop("1970-01-01T00:00:00.250Z"), -1, "years"))", "datetime 1969-01-01T00:00:00.250+00:00"},
      // The edges of the supported years.
      {R"(dateAdd(prop("2024-01-31T10:00:00Z"), 7975, "years"))", "datetime 9999-01-31T10:00:00.000+00:00"},
      {R"(dateAdd(prop("2024-01-31T10:00:00Z"), -12023, "years"))", "datetime -9999-01-31T10:00:00.000+00:00"},
      {R"(dateAdd(prop("2024-01-31T10:00:00Z"), 7976, "years"))",
       "error: dateAdd() result is outside the supported years -9999 to 9999"},
      {R"(dateAdd(prop("2024-01-31T10:00:00Z"), -12024, "years"))",
       "error: dateAdd() result is outside the supported years -9999 to 9999"},
      {R"(dateAdd(prop("2024-01-31T10:00:00Z"), 19998, "years"))",
       "error: dateAdd() result is outside the supported years -9999 to 9999"},
      {R"(dateAdd(prop("2024-01-31T10:00:00Z"), 239976, "months"))",
       "error: dateAdd() result is outside the supported years -9999 to 9999"},
      {R"(dateAdd(prop("2024-01-31T10:00:00Z"), -7304484, "days"))",
       "error: dateAdd() result is outside the supported years -9999 to 9999"},
      // Per-unit limits on the amount.
      {R"(dateAdd(prop("2024-01-31T10:00:00Z"), 20000, "years"))", "error: dateAdd() result is out of range"},
      {R"(dateAdd(prop("2024-01-31T10:00:00Z"), 19999, "years"))", "error: dateAdd() result is out of range"},
      {R"(dateAdd(prop("2024-01-31T10:00:00Z"), -239977, "months"))", "error: dateAdd() result is out of range"},
      {R"(dateAdd(prop("2024-01-31T10:00:00Z"), 1043498, "weeks"))", "error: dateAdd() result is out of range"},
      {R"(dateAdd(prop("2024-01-31T10:00:00Z"), 7304485, "days"))", "error: dateAdd() result is out of range"},
      // Minutes and hours only fail when the instant leaves 64 bits.
      {R"(dateAdd(values.far, 1, "minutes"))", "error: dateAdd() result is out of range"},
      {R"(dateAdd(values.early, -1, "hours"))", "error: dateAdd() result is out of range"},
      {R"(dateAdd(values.far, 1, "days"))", "error: dateAdd() date is outside the supported years -9999 to 9999"},
      {R"(dateAdd(values.early, -1, "months"))",
       "error: dateAdd() date is outside the supported years -9999 to 9999"},
      // The amount is checked before the unit.
      {R"(dateAdd(prop("2024-01-31"), 1000000000001, "minutes"))", "error: dateAdd() amount is too large"},
      {R"(dateAdd(prop("2024-01-31"), 2000000000000, "days"))", "error: dateAdd() amount is too large"},
      {R"(dateAdd(prop("2024-01-31"), -2000000000000, "days"))", "error: dateAdd() amount is too large"},
      {R"(dateAdd(prop("2024-01-31"), values.nan, "days"))", "error: dateAdd() amount is too large"},
      {R"(dateAdd(prop("2024-01-31"), values.inf, "fortnights"))", "error: dateAdd() amount is too large"},
      {R"(dateAdd(prop("2024-01-31"), 1, "fortnights"))", "error: dateAdd() unsupported unit \"fortnights\""},
      {R"(dateAdd(prop("2024-01-31"), 1, "Days"))", "error: dateAdd() unsupported unit \"Days\""},
      {R"(dateAdd(prop("2024-01-31"), 1, "seconds"))", "error: dateAdd() unsupported unit \"seconds\""},
      // Arguments are checked in order; a duration is not an amount.
      {R"(dateAdd(1, "x", 2))", "error: dateAdd() requires a datetime, got number"},
      {R"(dateAdd(prop("2024-01-31"), "x", 2))", "error: dateAdd() requires a number, got text"},
      {R"(dateAdd(prop("2024-01-31"), values.minutes, "days"))", "error: dateAdd() requires a number, got duration"},
      {R"(dateAdd(prop("2024-01-31"), 1, 2))", "error: dateAdd() requires text, got number"},
      {R"(dateAdd(prop("2024-01-31"), 1))", "error: dateAdd() requires exactly 3 arguments"},
  };
  // UTC has no clock changes, so these cases test the arithmetic alone; skipped and repeated hours
  // are left to the Berlin and New York tests.
  run_cases("UTC", "2024-05-01T12:00:00Z", cases);
}

// Berlin: clocks go from 02:00 to 03:00 on 31 March 2024 and from 03:00 back to 02:00 on
// 27 October 2024.
TEST(DateFunctions, AcrossClockChangesInBerlin) {
  // Midnight on 31 March is 23:00 UTC the day before, and the next midnight is 22:00 UTC, so the
  // day lasts 23 hours, or 23 / 24 = 0.9583... of a "day" in dateBetween(). The missing 02:30 is
  // read with the offset before the gap: 02:30+01:00 is 01:30 UTC, shown as 03:30+02:00. 22:30 UTC
  // on 31 March is already Monday 1 April, day 31 + 29 + 31 + 1 = 92.
  run_cases("Europe/Berlin", "2024-03-31T12:00:00Z",
            std::initializer_list<Case>{
                {"today()", "datetime 2024-03-31T00:00:00.000+01:00"},
                {"dateAdd(today(), 1, \"days\")", "datetime 2024-04-01T00:00:00.000+02:00"},
                {"dateBetween(dateAdd(today(), 1, \"days\"), today(), \"hours\")", "number 23"},
                {"dateBetween(dateAdd(today(), 1, \"days\"), today(), \"days\")", "number 0.9583333333333334"},
                {"formatDate(today(), \"full\")", "text \"March 31, 2024\""},
                // A day later keeps the clock time, 24 hours later is one clock hour later.
                {R"(dateAdd(prop("2024-03-30T12:00:00+01:00"), 1, "days"))", "datetime 2024-03-31T12:00:00.000+02:00"},
                {R"(dateAdd(prop("2024-03-30T12:00:00+01:00"), 24, "hours"))",
                 "datetime 2024-03-31T13:00:00.000+02:00"},
                {R"(dateBetween(dateAdd(prop("2024-03-30T12:00:00+01:00"), 1, "days"), prop("2024-03-30T12:00:00+01:00"), "hours"))",
                 "number 23"},
                // 02:30 does not exist that day: it moves forward by the hour of the gap.
                {R"(dateAdd(prop("2024-03-30T02:30:00+01:00"), 1, "days"))", "datetime 2024-03-31T03:30:00.000+02:00"},
                {R"(dateAdd(prop("2024-02-29T02:30:00+01:00"), 31, "days"))",
                 "datetime 2024-03-31T03:30:00.000+02:00"},
                {R"(dateAdd(prop("2024-03-31T01:30:00+01:00"), 1, "hours"))", "datetime 2024-03-31T03:30:00.000+02:00"},
                {R"(dateAdd(prop("2024-03-25T09:00:00+01:00"), 1, "weeks"))", "datetime 2024-04-01T09:00:00.000+02:00"},
                {R"(dateAdd(prop("2024-02-29T09:00:00+01:00"), 1, "months"))",
                 "datetime 2024-03-29T09:00:00.000+01:00"},
                {R"(dateAdd(prop("2024-03-31T09:00:00+02:00"), -1, "months"))",
                 "datetime 2024-02-29T09:00:00.000+01:00"},
                {R"(formatDate(prop("2024-03-31T01:00:00Z"), "time24"))", "text \"03:00\""},
                {R"(weekday(prop("2024-03-31T22:30:00Z")))", "number 1"},
                {R"(dayOfYear(prop("2024-03-31T22:30:00Z")))", "number 92"},
            });
  // This day runs from 22:00 UTC to 23:00 UTC on the next, 25 hours. A calendar step that lands on
  // 02:30 takes the first pass whether it comes from the day before or the day after. Steps in
  // minutes follow the instant: 02:30+02:00 is 00:30 UTC, and 30 minutes later it is 01:00 UTC,
  // where the clock reads 02:00+01:00, earlier than at the start.
  run_cases("Europe/Berlin", "2024-10-27T20:00:00Z",
            std::initializer_list<Case>{
                {"today()", "datetime 2024-10-27T00:00:00.000+02:00"},
                {"dateAdd(today(), 1, \"days\")", "datetime 2024-10-28T00:00:00.000+01:00"},
                {"dateBetween(dateAdd(today(), 1, \"days\"), today(), \"hours\")", "number 25"},
                {R"(dateAdd(prop("2024-10-26T12:00:00+02:00"), 1, "days"))", "datetime 2024-10-27T12:00:00.000+01:00"},
                {R"(dateAdd(prop("2024-10-26T12:00:00+02:00"), 24, "hours"))",
                 "datetime 2024-10-27T11:00:00.000+01:00"},
                // 02:30 happens twice that day: the first one is taken.
                {R"(dateAdd(prop("2024-10-26T02:30:00+02:00"), 1, "days"))", "datetime 2024-10-27T02:30:00.000+02:00"},
                {R"(dateAdd(prop("2024-10-28T02:30:00+01:00"), -1, "days"))",
                 "datetime 2024-10-27T02:30:00.000+02:00"},
                // Moving by nothing keeps the second 02:30 as it is.
                {R"(dateAdd(prop("2024-10-27T02:30:00+01:00"), 0, "days"))", "datetime 2024-10-27T02:30:00.000+01:00"},
                {R"(dateAdd(prop("2024-10-27T02:30:00+01:00"), 0.5, "months"))",
                 "datetime 2024-10-27T02:30:00.000+01:00"},
                {R"(dateAdd(prop("2024-10-27T02:30:00+02:00"), 30, "minutes"))",
                 "datetime 2024-10-27T02:00:00.000+01:00"},
            });
}

// New York: clocks go from 02:00 to 03:00 on 10 March 2024 and from 02:00 back to 01:00 on
// 3 November 2024.
TEST(DateFunctions, AcrossClockChangesInNewYork) {
  // The moment is 11:00 local time, after the change, yet midnight must carry the earlier offset
  // -05:00: the offset belongs to the instant being resolved and is not taken from now. The gap
  // applies to whichever unit lands in it, so one day from 9 March and one year from 10 March 2023
  // both give 03:30.
  run_cases("America/New_York", "2024-03-10T15:00:00Z",
            std::initializer_list<Case>{
                {"today()", "datetime 2024-03-10T00:00:00.000-05:00"},
                {"dateAdd(today(), 1, \"days\")", "datetime 2024-03-11T00:00:00.000-04:00"},
                {"dateBetween(dateAdd(today(), 1, \"days\"), today(), \"days\")", "number 0.9583333333333334"},
                {R"(dateAdd(prop("2024-03-09T12:00:00-05:00"), 1, "days"))", "datetime 2024-03-10T12:00:00.000-04:00"},
                {R"(dateAdd(prop("2024-03-09T12:00:00-05:00"), 24, "hours"))",
                 "datetime 2024-03-10T13:00:00.000-04:00"},
                {R"(dateAdd(prop("2024-03-09T02:30:00-05:00"), 1, "days"))", "datetime 2024-03-10T03:30:00.000-04:00"},
                {R"(dateAdd(prop("2023-03-10T02:30:00-05:00"), 1, "years"))",
                 "datetime 2024-03-10T03:30:00.000-04:00"},
            });
  // The result takes the offset in force on its target date, not that of the starting datetime:
  // the second 01:30 (-05:00) moved back a week becomes 01:30-04:00. The 25 hours of this day are
  // 1500 minutes, and 1500 / 1440 = 1.0416... in "days".
  run_cases("America/New_York", "2024-11-03T12:00:00Z",
            std::initializer_list<Case>{
                {"today()", "datetime 2024-11-03T00:00:00.000-04:00"},
                {"dateAdd(today(), 1, \"days\")", "datetime 2024-11-04T00:00:00.000-05:00"},
                {"dateBetween(dateAdd(today(), 1, \"days\"), today(), \"hours\")", "number 25"},
                {"dateBetween(dateAdd(today(), 1, \"days\"), today(), \"days\")", "number 1.0416666666666667"},
                {R"(dateAdd(prop("2024-11-02T12:00:00-04:00"), 1, "days"))", "datetime 2024-11-03T12:00:00.000-05:00"},
                {R"(dateAdd(prop("2024-11-02T12:00:00-04:00"), 24, "hours"))",
                 "datetime 2024-11-03T11:00:00.000-05:00"},
                {R"(dateAdd(prop("2024-11-02T01:30:00-04:00"), 1, "days"))", "datetime 2024-11-03T01:30:00.000-04:00"},
                {R"(dateAdd(prop("2024-11-03T01:30:00-05:00"), 1, "days"))", "datetime 2024-11-04T01:30:00.000-05:00"},
                {R"(dateAdd(prop("2024-11-03T01:30:00-05:00"), -1, "weeks"))",
                 "datetime 2024-10-27T01:30:00.000-04:00"},
                // Both passes through 01:30 read the same on the clock.
                {R"(formatDate(prop("2024-11-03T05:30:00Z"), "time"))", "text \"1:30 AM\""},
                {R"(formatDate(prop("2024-11-03T06:30:00Z"), "time"))", "text \"1:30 AM\""},
                {R"(dateBetween(prop("2024-11-03T01:30:00-05:00"), prop("2024-11-03T01:30:00-04:00"), "minutes"))",
                 "number 60"},
            });
}

}  // namespace
}  // namespace tw::pure
