/*
 * Pins the exact characters produced for numbers, displayed values, joinable text and clock times.
 * The tables concentrate on borders: where plain digits give way to an exponent, decimal halves
 * that binary can or cannot hold, midnight and noon, a daylight-saving change, and durations
 * beyond the integer range. Rounding is checked through number_text, so a stray digit in the
 * rounded double would show up as different text.
 */
#include "core/core-pure/formula/text_form.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/core-pure/formula/civil_time.h"

namespace tw::pure {
namespace {

using V = FormulaValue;

const double kTextFormNaN = std::numeric_limits<double>::quiet_NaN();
const double kTextFormInf = std::numeric_limits<double>::infinity();

TEST(TextForm, NumberText) {
  struct Case {
    double x;
    const char* text;
  };
  // Plain digits end just below 1e21 and begin at 1e-6. 0.1 + 0.2 needs all 17 digits to read back
  // the same. 9007199254740993 is 2^53 + 1, which no double can hold, so the literal itself
  // already becomes the even neighbour ending in 2. 5e-324 is the smallest positive double.
  const Case cases[] = {
      {kTextFormNaN, "NaN"},
      {kTextFormInf, "Infinity"},
      {-kTextFormInf, "-Infinity"},
      {0.0, "0"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {100, "100"},
      {-2.5, "-2.5"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1.5e21, "-1.5e+21"},
      {1e-6, "0.000001"},
      {1.5e-7, "1.5e-7"},
      {1e-7, "1e-7"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {0.000123, "0.000123"},
  };
  for (const Case& c : cases) EXPECT_EQ(number_text(c.x), c.text) << c.x;
}

TEST(TextForm, RoundToCents) {
  struct Case {
    double x;
    const char* shown;
  };
  // 0.125, 0.375 and 0.625 are exact in binary and therefore true halves, which move away from
  // zero. 2.675, 1.005 and 0.995 are stored slightly below the half and go down, while 0.005 is
  // stored slightly above and goes up to 0.01.
  const Case cases[] = {
      {2, "2"},
      {1.0 / 3, "0.33"},
      {0.125, "0.13"},
      {-0.125, "-0.13"},
      {2.675, "2.67"},
      {1e21, "1e+21"},
      {0.005, "0.01"},
      {1.005, "1"},
      {-2.5, "-2.5"},
      {0.994999, "0.99"},
      {0.995, "0.99"},
      {kTextFormNaN, "NaN"},
      {-kTextFormInf, "-Infinity"},
      {123456789.126, "123456789.13"},
      {1e-7, "0"},
      {0.375, "0.38"},
      {0.625, "0.63"},
      {-0.625, "-0.63"},
  };
  for (const Case& c : cases) EXPECT_EQ(number_text(round_to_cents(c.x)), c.shown) << c.x;
}

TEST(TextForm, DisplayText) {
  const TimeZone utc = TimeZone::utc();
  // value() throws when the zone is not found, so this test needs a zone database that knows New
  // York.
  const TimeZone ny = TimeZone::from_name("America/New_York").value();
  const int64_t t = 1741350896000;  // 2025-03-07T12:34:56Z
  struct Case {
    V value;
    // Points at one of the two zones above, which outlive the table.
    const TimeZone* zone;
    const char* text;
  };
  // One millisecond before 1970 must fall into the previous second, not round towards zero. The
  // 1e300 minutes are held at the largest int64_t, 9223372036854775807, which is
  // 153722867280912930 hours and 7 minutes. The series counts 1.0 and NaN as samples but not its
  // two empty cells, and the JSON object is expected with its keys in sorted order.
  const Case cases[] = {
      {V(), &utc, ""},
      {V::number(2), &utc, "2"},
      {V::number(1.0 / 3), &utc, "0.33"},
      {V::number(0.125), &utc, "0.13"},
      {V::number(-0.125), &utc, "-0.13"},
      {V::number(1e21), &utc, "1e+21"},
      {V::text("é x"), &utc, "é x"},
      {V::boolean(true), &utc, "Yes"},
      {V::boolean(false), &utc, "No"},
      {V::datetime(t), &utc, "3/7/2025, 12:34:56 PM"},
      {V::datetime(t), &ny, "3/7/2025, 7:34:56 AM"},
      {V::datetime(0), &utc, "1/1/1970, 12:00:00 AM"},
      {V::datetime(-1), &utc, "12/31/1969, 11:59:59 PM"},
      // Across New York's spring change: 06:59Z is 1:59 EST, 07:00Z is 3:00 EDT.
      {V::datetime(1710053940000), &ny, "3/10/2024, 1:59:00 AM"},
      {V::datetime(1710054000000), &ny, "3/10/2024, 3:00:00 AM"},
      {V::duration(59.5), &utc, "1h"},
      {V::duration(59.4), &utc, "59m"},
      {V::duration(90), &utc, "1h 30m"},
      {V::duration(-45), &utc, "-45m"},
      {V::duration(-150), &utc, "-2h 30m"},
      {V::duration(0), &utc, "0m"},
      {V::duration(120), &utc, "2h"},
      {V::duration(kTextFormNaN), &utc, "0m"},
      {V::duration(1e300), &utc, "153722867280912930h 7m"},
      {V::series(Series{1.0, std::nullopt, kTextFormNaN, std::nullopt}), &utc, "series (2 samples)"},
      {V::json(json::Value(json::Array{1, 2, 3})), &utc, "list (3 items)"},
      {V::json(json::Value("hi")), &utc, "\"hi\""},
      {V::json(json::Value(json::Object{{"b", 1.5}, {"a", nullptr}})), &utc, "{\"a\":null,\"b\":1.5}"},
      {V::children(nullptr), &utc, "children"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_text(c.value, *c.zone), c.text) << testing::PrintToString(c.value);
}

TEST(TextForm, TextFormOfEachKind) {
  struct Case {
    V value;
    // An absent text marks a row that must fail, and only then is `error` compared.
    std::optional<std::string> text;
    const char* error;
  };
  // Numbers stay exact here: 0.125 is not rounded as it is for display. A text value is joined
  // raw, while a JSON string keeps its quotes. The largest possible moment is expected to be held
  // at a date in the year 9999 instead of overflowing.
  const Case cases[] = {
      {V(), "", ""},
      {V::number(1e-7), "1e-7", ""},
      {V::number(0.000001), "0.000001", ""},
      {V::number(0.125), "0.125", ""},
      {V::duration(1.5), "1.5", ""},
      {V::text("a\"b"), "a\"b", ""},
      {V::boolean(true), "true", ""},
      {V::boolean(false), "false", ""},
      {V::datetime(1741350896789), "2025-03-07T12:34:56.789Z", ""},
      {V::datetime(std::numeric_limits<int64_t>::max()), "9999-12-30T22:00:00.000Z", ""},
      {V::json(json::Value(json::Array{1, "x"})), "[1,\"x\"]", ""},
      {V::json(json::Value("s")), "\"s\"", ""},
      {V::series(Series{}), std::nullopt, "A series has no text form — reduce it with a seriesXxx() function"},
      {V::children(nullptr), std::nullopt, "Children must be reduced with sum, avg, min, max or count"},
  };
  for (const Case& c : cases) {
    const auto r = text_form(c.value);
    if (c.text) {
      // The streamed message is evaluated only when the assertion fails, so error() is read only
      // when there is one; the failure branch below relies on the same for `*r`.
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, *c.text);
    } else {
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // Starting from a non-empty string shows that a refused value neither clears nor extends the
  // output.
  std::string out = "keep";
  EXPECT_FALSE(append_text_form(out, V::series(Series{})).has_value());
  EXPECT_EQ(out, "keep");
}

TEST(TextForm, ClockText) {
  // Covers the hours where a 12-hour clock goes wrong most easily: 0 and 12 both read as 12, and
  // AM turns into PM at 12, not at 13.
  EXPECT_EQ(clock_text(0, 5), "12:05 AM");
  EXPECT_EQ(clock_text(12, 0), "12:00 PM");
  EXPECT_EQ(clock_text(23, 59), "11:59 PM");
  EXPECT_EQ(clock_text(11, 59), "11:59 AM");
  EXPECT_EQ(clock_text(13, 7), "1:07 PM");
}

}  // namespace
}  // namespace tw::pure
