/*
 * Tests the footer calculations end to end on small in-memory collections. A Fixture declares a
 * set of columns, its helpers append entries, and footer or one runs footer_values over the
 * entries in the order they were added. Other tests call calc_text, fixed_number_text,
 * duration_text and extreme_date_text directly, so that rounding and wording can be checked
 * without building entries. The closing test compares a whole footer with the per-column
 * functions, so the two routes have to change together. A test that needs another time zone must
 * set it in the context before it asks for a result.
 */
#include "core/core-pure/view_footers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/read_records_test_support.h"
#include "core/core-pure/view_footers_test_support.h"

namespace tw::pure {
namespace {

using test_support::MemoryRows;
using namespace footer_testing;

// Looks up a zone by name. A failed lookup is recorded as a test failure and the test goes on in
// UTC, because the fatal ASSERT macros cannot be used in a function that returns a value.
TimeZone view_footers_zone(const char* name) {
  std::optional<TimeZone> z = TimeZone::from_name(name);
  EXPECT_TRUE(z.has_value()) << name;
  return z.value_or(TimeZone::utc());
}

// A collection "c" with one property of each shape the footers care about.
struct Fixture {
  // Holds the entries that `entries` points at, so an entry must keep its address while later ones
  // are added, and a copied Fixture would still point into the one it was copied from.
  MemoryRows rows;
  TimeContext context{.now_ms = utc_ms(2024, 6, 1), .zone = TimeZone::utc()};
  // What the footer runs over, in the order of adding. That order matters when dates tie: Earliest
  // takes the first of equal starts and Latest the last.
  std::vector<const ReadEntry*> entries;

  Fixture() {
    rows.add_property("c", "n", "Amount", PropertyKind::Number);
    rows.add_property("c", "n2", "Price", PropertyKind::Number, C().decimals(2));
    rows.add_property("c", "kg", "Weight", PropertyKind::Number, C().unit("kg"));
    // A unit of nothing but spaces is treated as no unit: 3.14159 reads "3.14", with nothing after
    // it.
    rows.add_property("c", "sp", "Blank unit", PropertyKind::Number, C().unit("  "));
    rows.add_property("c", "pc", "Share", PropertyKind::Number, C().format(Format::Percent));
    // Counted in milliseconds, unlike the formula duration "fd" below, which counts minutes: 90000
    // here reads "1m 30s", while 90 there reads "1h 30m".
    rows.add_property("c", "dur", "Time", PropertyKind::Number, C().format(Format::Duration));
    rows.add_property("c", "sw", "Timer", PropertyKind::Stopwatch);
    rows.add_property("c", "fd", "Length", PropertyKind::Formula,
                      C().expression("1").output(FormulaOutput::Duration));
    // The formulas are constants, so they give a result for an entry that has no stored value at
    // all.
    rows.add_property("c", "fn", "Plain formula", PropertyKind::Formula, C().expression("1"));
    rows.add_property("c", "fc", "Formula box", PropertyKind::Formula,
                      C().expression("true").output(FormulaOutput::Checkbox));
    rows.add_property("c", "t", "Name", PropertyKind::Text);
    rows.add_property("c", "doc", "Notes", PropertyKind::Document);
    rows.add_property("c", "cb", "Done", PropertyKind::Checkbox);
    rows.add_property("c", "d", "Due", PropertyKind::Date);
    rows.add_property("c", "tags", "Tags", PropertyKind::Tags);
    rows.add_property("c", "media", "Files", PropertyKind::Media);
    rows.add_property("c", "rel", "Links", PropertyKind::Relation);
    rows.add_property("c", "j", "Data", PropertyKind::Json);
    rows.add_property("c", "kids", "Tasks", PropertyKind::Children);
  }

  // Appends an entry to collection "c" and selects it for the footer. With the default empty key
  // no value is stored, which is how the tests make a gap. The id comes from the number of entries
  // so far ("e0", "e1", ...), so it stays unique as long as none is removed. The returned
  // reference lets a test fill in further columns of the same entry.
  ReadEntry& add(ValueData value = {}, std::string key = "") {
    ReadEntry& e = rows.add_entry("e" + std::to_string(rows.entry_list.size()), "c");
    if (!key.empty()) e.values[key] = std::move(value);
    entries.push_back(&e);
    return e;
  }
  ReadEntry& number(double x, std::string key = "n") { return add(RowValue().num(x), std::move(key)); }
  ReadEntry& text(std::string s) { return add(RowValue().text(std::move(s)), "t"); }
  ReadEntry& date(int64_t start, bool all_day) { return add(RowValue().date(start).all_day(all_day), "d"); }

  FooterValues footer(FooterSpec wanted) const { return footer_values(wanted, entries, rows, context); }
  // Runs a footer with a single pair. An allowed calculation with nothing to work on still yields
  // a pair without a value, so an empty map means that the column does not allow the calculation.
  // That fails the test, and the default CalcValue avoids reading begin() of an empty map.
  CalcValue one(std::string key, ViewCalc calc) const {
    FooterValues values = footer({{key, calc}});
    EXPECT_EQ(values.size(), 1u) << key << " " << view_calc_name(calc);
    return values.empty() ? CalcValue{} : values.begin()->second;
  }
};

TEST(ViewFooters, ColumnKindsAndLabels) {
  Fixture f;
  struct Case {
    const char* key;
    ColumnKind kind;
    const char* label;
  };
  // Built-in keys are matched with their exact case, so "@Title" is unknown and its label is the
  // key itself. A stopwatch and formulas with duration or default output all count as numbers;
  // only the checkbox formula differs.
  const Case cases[] = {
      {"@title", ColumnKind::Text, "Title"},
      {"@icon", ColumnKind::Text, "Icon"},
      {"@date", ColumnKind::Date, "Entry date"},
      {"@createdAt", ColumnKind::Date, "Created at"},
      {"@updatedAt", ColumnKind::Date, "Updated at"},
      {"@parent", ColumnKind::Relation, "Parent"},
      {"@collection", ColumnKind::Collection, "Collection"},
      {"@childrenSummary", ColumnKind::Children, "Sub-entries"},
      {"@Title", ColumnKind::None, "@Title"},
      {"@other", ColumnKind::None, "@other"},
      {"missing", ColumnKind::None, "missing"},
      {"n", ColumnKind::Number, "Amount"},
      {"sw", ColumnKind::Number, "Timer"},
      {"fd", ColumnKind::Number, "Length"},
      {"fn", ColumnKind::Number, "Plain formula"},
      {"fc", ColumnKind::Checkbox, "Formula box"},
      {"t", ColumnKind::Text, "Name"},
      {"doc", ColumnKind::Text, "Notes"},
      {"cb", ColumnKind::Checkbox, "Done"},
      {"d", ColumnKind::Date, "Due"},
      {"tags", ColumnKind::Members, "Tags"},
      {"media", ColumnKind::Members, "Files"},
      {"rel", ColumnKind::Relation, "Links"},
      {"j", ColumnKind::Json, "Data"},
      {"kids", ColumnKind::Children, "Tasks"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(column_kind(c.key, f.rows), c.kind) << c.key;
    EXPECT_EQ(column_label(c.key, f.rows), c.label) << c.key;
  }
}

TEST(ViewFooters, CalcNamesRoundTrip) {
  // The cast relies on the enumerators running from 0 to kViewCalcCount - 1. When a calculation is
  // added the count must grow too, or this loop and the one in the last test skip it.
  for (size_t i = 0; i < kViewCalcCount; ++i) {
    const auto calc = static_cast<ViewCalc>(i);
    EXPECT_EQ(view_calc_from_name(view_calc_name(calc)), calc);
  }
  // The round trip would accept any set of distinct names, so one spelling is pinned here as well.
  EXPECT_EQ(view_calc_name(ViewCalc::PercentUnchecked), "percentUnchecked");
  EXPECT_FALSE(view_calc_from_name("Sum").has_value());
}

TEST(ViewFooters, PairsTheColumnDoesNotAllowAreLeftOut) {
  Fixture f;
  // The entry also has a text in "t", so Sum on "t" is dropped because of the column's kind and
  // not for want of data.
  f.number(1).values["t"] = RowValue().text("x");
  const FooterValues values = f.footer({{"missing", ViewCalc::CountAll},
                                        {"@nope", ViewCalc::CountAll},
                                        {"t", ViewCalc::Sum},
                                        {"cb", ViewCalc::CountValues},
                                        {"d", ViewCalc::Sum},
                                        {"n2", ViewCalc::Earliest},
                                        {"n", ViewCalc::Sum}});
  // Fatal on a mismatch, since at("n") below would throw if the pair were absent.
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values.at("n").text, "1");
  // The allowed sets, row by row.
  EXPECT_TRUE(calc_allowed(ColumnKind::Children, ViewCalc::Range));
  EXPECT_FALSE(calc_allowed(ColumnKind::Number, ViewCalc::Checked));
  EXPECT_TRUE(calc_allowed(ColumnKind::Checkbox, ViewCalc::CountAll));
  EXPECT_FALSE(calc_allowed(ColumnKind::Checkbox, ViewCalc::CountValues));
  EXPECT_TRUE(calc_allowed(ColumnKind::Date, ViewCalc::DateRange));
  EXPECT_FALSE(calc_allowed(ColumnKind::Date, ViewCalc::Min));
  EXPECT_TRUE(calc_allowed(ColumnKind::Json, ViewCalc::PercentNotEmpty));
  EXPECT_FALSE(calc_allowed(ColumnKind::Members, ViewCalc::Sum));
  EXPECT_FALSE(calc_allowed(ColumnKind::None, ViewCalc::CountAll));
}

TEST(ViewFooters, NoEntries) {
  Fixture f;
  const CalcValue count = f.one("n", ViewCalc::CountAll);
  // Compares an optional with a number, so an absent value fails too: a count of no entries is a
  // real 0, unlike the calculations below.
  EXPECT_EQ(count.value, 0.0);
  EXPECT_EQ(count.text, "0");
  // With no entries a percentage would divide by zero and the others have no cells to read. Sum
  // belongs here as well: the sum of nothing is absent, not 0.
  const std::pair<const char*, ViewCalc> empty[] = {
      {"n", ViewCalc::PercentEmpty},     {"n", ViewCalc::PercentNotEmpty}, {"cb", ViewCalc::PercentChecked},
      {"cb", ViewCalc::PercentUnchecked}, {"n", ViewCalc::Sum},            {"n", ViewCalc::Average},
      {"n", ViewCalc::Median},           {"n", ViewCalc::Min},             {"n", ViewCalc::Max},
      {"n", ViewCalc::Range},            {"d", ViewCalc::Earliest},        {"d", ViewCalc::Latest},
      {"d", ViewCalc::DateRange},
  };
  for (const auto& [key, calc] : empty) {
    const CalcValue v = f.one(key, calc);
    // `date` stays false even for Earliest and Latest, since it is set only when there is an
    // instant.
    EXPECT_EQ(v, (CalcValue{calc, std::nullopt, false, ""})) << view_calc_name(calc);
  }
}

TEST(ViewFooters, CountsAndPercentages) {
  Fixture f;
  f.text("a");
  f.text("");  // a text with no characters is empty
  f.add();     // no value row
  EXPECT_EQ(f.one("t", ViewCalc::CountValues).text, "1");
  EXPECT_EQ(f.one("t", ViewCalc::CountEmpty).text, "2");
  // Percentages are taken over all the entries, gaps included: one filled of three is 33.3%. The
  // value stays unrounded; only the text is cut to one decimal.
  const CalcValue filled = f.one("t", ViewCalc::PercentNotEmpty);
  EXPECT_DOUBLE_EQ(*filled.value, 100.0 / 3.0);
  EXPECT_EQ(filled.text, "33.3%");
  EXPECT_EQ(f.one("t", ViewCalc::PercentEmpty).text, "66.7%");
  f.text(" ");  // white space is content
  // The blank text makes two filled of four, and "50%" shows that the trailing ".0" is dropped.
  EXPECT_EQ(f.one("t", ViewCalc::PercentNotEmpty).text, "50%");
  EXPECT_EQ(f.one("@title", ViewCalc::CountValues).text, "0");
  EXPECT_EQ(f.one("@icon", ViewCalc::CountEmpty).text, "4");
}

TEST(ViewFooters, NumberCalculations) {
  struct Case {
    std::vector<double> numbers;
    ViewCalc calc;
    std::optional<double> value;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // An even number of cells takes the mean of the middle two, so 1, 2, 3, 4 gives (2 + 3) / 2 =
  // 2.5. Finite cells whose sum or difference exceeds the range of a double give nothing, not
  // infinity. The sum 0.1 + 0.2 keeps its binary remainder in the value, while the text rounds it
  // to "0.3".
  const Case cases[] = {
      {{1, 2, 3, 4}, ViewCalc::Median, 2.5, "2.5"},
      {{3, 1, 2}, ViewCalc::Median, 2, "2"},
      {{7}, ViewCalc::Range, 0, "0"},
      {{4, -2, 9}, ViewCalc::Range, 11, "11"},
      {{4, -2, 9}, ViewCalc::Min, -2, "-2"},
      {{4, -2, 9}, ViewCalc::Max, 9, "9"},
      {{1, 2}, ViewCalc::Average, 1.5, "1.5"},
      {{0.1, 0.2}, ViewCalc::Sum, 0.1 + 0.2, "0.3"},
      {{1e308, 1e308}, ViewCalc::Sum, std::nullopt, ""},
      {{1e308, -1e308}, ViewCalc::Range, std::nullopt, ""},
      {{inf, 2}, ViewCalc::Sum, 2, "2"},  // a number that is not finite is a gap
      {{inf, 2}, ViewCalc::CountValues, 1, "1"},
      {{5, 5, 6}, ViewCalc::CountUnique, 2, "2"},
  };
  for (const Case& c : cases) {
    // A new Fixture for each case, or the numbers of earlier cases would be added in.
    Fixture f;
    for (double x : c.numbers) f.number(x);
    const CalcValue v = f.one("n", c.calc);
    EXPECT_EQ(v.value, c.value) << view_calc_name(c.calc);
    EXPECT_EQ(v.text, c.text) << view_calc_name(c.calc);
    EXPECT_FALSE(v.date);
  }
}

TEST(ViewFooters, NumberTextsFollowTheProperty) {
  struct Case {
    const char* key;
    double sum;
    const char* text;
  };
  // Without a decimals setting a number shows up to two digits and drops trailing zeros; with
  // decimals(2) the zeros stay, as in "3.00". The percent format only appends the sign and does
  // not multiply by 100. A formula duration is scaled from minutes first: 90 becomes 5400000 ms,
  // hence "1h 30m". A key that names nothing falls back to the plain number format.
  const Case cases[] = {
      {"n2", 3, "3.00"},
      {"n", 3.14159, "3.14"},
      {"kg", 3.14159, "3.14 kg"},
      {"kg", 12.5, "12.5 kg"},
      {"sp", 3.14159, "3.14"},
      {"pc", 3.14159, "3.14%"},
      {"sw", 5400000, "1h 30m"},
      {"sw", 3661000, "1h 1m"},
      {"sw", 59499, "59s"},
      {"sw", 59500, "1m"},
      {"dur", 90000, "1m 30s"},
      {"fd", 90, "1h 30m"},  // formula durations are minutes
      {"fn", 2.005, "2"},    // 2.005 is a hair below the half in binary
      {"@childrenSummary", 2.5, "2.5"},
      {"missing", 1.234, "1.23"},
  };
  Fixture f;
  for (const Case& c : cases) {
    EXPECT_EQ(calc_text(ViewCalc::Sum, c.sum, c.key, f.rows, f.context), c.text) << c.key << " " << c.sum;
  }
  EXPECT_EQ(calc_text(ViewCalc::Sum, std::monostate{}, "n", f.rows, f.context), "");
  // Counts ignore the column's own format: "n2" has two fixed decimals, yet the text is "12" and
  // not "12.00".
  EXPECT_EQ(calc_text(ViewCalc::CountAll, 12.0, "n2", f.rows, f.context), "12");
  EXPECT_EQ(calc_text(ViewCalc::DateRange, 0.0, "d", f.rows, f.context), "0 days");
  EXPECT_EQ(calc_text(ViewCalc::DateRange, 1.0, "d", f.rows, f.context), "1 day");
  EXPECT_EQ(calc_text(ViewCalc::DateRange, 12.0, "d", f.rows, f.context), "12 days");
}

TEST(ViewFooters, StopwatchColumnSumsItsTotals) {
  Fixture f;
  f.add(RowValue().num(3600000), "sw");
  // A stopwatch cell may hold a plain total or a list of intervals; this one adds 1800000 - 0 ms
  // to the 3600000 above, giving 5400000.
  f.add(RowValue().json(tw::json::Value(
            tw::json::Object{{"intervals", tw::json::Array{tw::json::Object{{"start", 0}, {"end", 1800000}}}}})),
        "sw");
  f.add();
  EXPECT_EQ(f.one("sw", ViewCalc::Sum), (CalcValue{ViewCalc::Sum, 5400000.0, false, "1h 30m"}));
  // The entry without a value is a gap and not a zero: 5400000 / 2 is 45 minutes, where dividing
  // by three would give 30.
  EXPECT_EQ(f.one("sw", ViewCalc::Average).text, "45m");
}

TEST(ViewFooters, FixedNumberText) {
  struct Case {
    double v;
    uint32_t decimals;
    bool keep;
    const char* text;
  };
  // The halves used here, such as 0.125 and 2.5, are exact in binary, so they really test the tie
  // rule: 0.125 goes down to "0.12" and 0.375 up to "0.38", both to an even digit. Dropping zeros
  // must stop at the point, so 100 stays "100", and large values are written out without an
  // exponent.
  const Case cases[] = {
      {3.14159, 2, false, "3.14"}, {2, 2, false, "2"},       {2, 2, true, "2.00"},   {-0.001, 2, false, "0"},
      {-0.001, 2, true, "0.00"},   {7, 0, true, "7"},        {0.125, 2, true, "0.12"}, {0.375, 2, true, "0.38"},
      {2.5, 0, true, "2"},         {3.5, 0, true, "4"},      {-0.0, 0, true, "0"},   {-1.5, 1, false, "-1.5"},
      {100, 1, false, "100"},      {1e21, 0, true, "1000000000000000000000"},
      {std::numeric_limits<double>::infinity(), 2, true, "Infinity"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixed_number_text(c.v, c.decimals, c.keep), c.text) << c.v << " " << c.decimals;
  }
  // The most decimals, and one past: clamped.
  EXPECT_EQ(fixed_number_text(1, kMaxDecimals, true).size(), 2 + size_t{kMaxDecimals});
  // The 2 stands for the "1." in front of the digits.
  EXPECT_EQ(fixed_number_text(1, kMaxDecimals + 1, true).size(), 2 + size_t{kMaxDecimals});
  EXPECT_EQ(fixed_number_text(1, std::numeric_limits<uint32_t>::max(), false), "1");
}

TEST(ViewFooters, DurationText) {
  struct Case {
    double ms;
    const char* text;
  };
  // Rounding to seconds comes before the split into units, so 59500 becomes 60 seconds and reads
  // "1m". The sign is taken from the input and survives rounding, hence "-0s" for -400. Hours are
  // the largest unit, so long times read "100h". The cap is the 64-bit maximum of
  // 9223372036854775807 seconds, which is 2562047788015215 hours and 30 minutes; the 7 seconds
  // left over are not shown.
  const Case cases[] = {
      {0, "0s"},
      {499, "0s"},
      {500, "1s"},
      {59499, "59s"},
      {59500, "1m"},
      {90000, "1m 30s"},
      {3600000, "1h"},
      {3659000, "1h"},  // seconds are not shown past an hour
      {3661000, "1h 1m"},
      {5400000, "1h 30m"},
      {360000000, "100h"},
      {-400, "-0s"},
      {-90000, "-1m 30s"},
      {std::nan(""), "0s"},
      {1e300, "2562047788015215h 30m"},  // saturates at the largest count of seconds
      {-std::numeric_limits<double>::infinity(), "-2562047788015215h 30m"},
  };
  for (const Case& c : cases) EXPECT_EQ(duration_text(c.ms), c.text) << c.ms;
}

TEST(ViewFooters, DateCalculations) {
  Fixture f;
  f.context.zone = view_footers_zone("America/New_York");
  // 23:30 and 00:30 of the next day in New York (EDT, UTC-4): an hour apart, one day apart.
  f.date(utc_ms(2024, 6, 4, 3, 30), false);
  f.date(utc_ms(2024, 6, 4, 4, 30), false);
  // The range is the difference between calendar dates in the context's zone, not elapsed time
  // divided by 24 hours, which would give 0 here. It is a number of days, so `date` is false.
  EXPECT_EQ(f.one("d", ViewCalc::DateRange), (CalcValue{ViewCalc::DateRange, 1.0, false, "1 day"}));
  const CalcValue earliest = f.one("d", ViewCalc::Earliest);
  // The value keeps the exact instant while the text is the local date: 03:30 UTC on 4 June is
  // still 3 June in New York.
  EXPECT_EQ(earliest, (CalcValue{ViewCalc::Earliest, double(utc_ms(2024, 6, 4, 3, 30)), true, "2024-06-03"}));
  EXPECT_EQ(f.one("d", ViewCalc::Latest).text, "2024-06-04");

  Fixture same;
  same.date(utc_ms(2024, 3, 7), true);
  same.date(utc_ms(2024, 3, 7), true);
  same.add();
  EXPECT_EQ(same.one("d", ViewCalc::DateRange).text, "0 days");
  EXPECT_EQ(same.one("d", ViewCalc::CountValues).text, "2");
  EXPECT_EQ(same.one("d", ViewCalc::CountUnique).text, "1");

  Fixture span;
  span.date(utc_ms(2024, 1, 1), true);
  span.date(utc_ms(2024, 12, 31), true);
  // The days between the two dates, not counting both ends: 2024 has 366 days, so the first to the
  // last is 365.
  EXPECT_EQ(span.one("d", ViewCalc::DateRange).text, "365 days");
}

TEST(ViewFooters, LatestOfEqualStartsTakesTheLaterEntry) {
  // The same start, once all-day (its own day, 7 March) and once timed (6 March in New York).
  for (bool all_day_last : {false, true}) {
    Fixture f;
    f.context.zone = view_footers_zone("America/New_York");
    f.date(utc_ms(2024, 3, 7), !all_day_last);
    f.date(utc_ms(2024, 3, 7), all_day_last);
    // With the all-day entry last, Latest picks it and reads its day in UTC, 7 March, while
    // Earliest picks the timed one, which is 19:00 on 6 March in New York. Swapping the entries
    // swaps both answers, so a change in how ties are broken shows up in the text.
    EXPECT_EQ(f.one("d", ViewCalc::Latest).text, all_day_last ? "2024-03-07" : "2024-03-06");
    EXPECT_EQ(f.one("d", ViewCalc::Earliest).text, all_day_last ? "2024-03-06" : "2024-03-07");
    // A number column has no date cells, so there is no date to show.
    EXPECT_EQ(extreme_date_text(ViewCalc::Latest, "n", f.entries, f.rows, f.context), std::nullopt);
  }
}

TEST(ViewFooters, CountUniqueComparesTexts) {
  Fixture f;
  // Behind the same key, entries of another collection hold numbers.
  f.rows.add_property("c2", "t", "Name", PropertyKind::Number);
  f.text("Run");
  f.text("run");
  f.text("5");
  // Built by hand because add puts its entries in collection "c"; it must also be pushed to
  // `entries` to be part of the footer.
  ReadEntry& other = f.rows.add_entry("x", "c2");
  other.values["t"] = RowValue().num(5);
  f.entries.push_back(&other);
  f.text("");
  f.add();
  // Run, run and 5 (text and number alike).
  EXPECT_EQ(f.one("t", ViewCalc::CountUnique).text, "3");
  // Every title is the empty text: one text.
  EXPECT_EQ(f.one("@title", ViewCalc::CountUnique).text, "1");

  Fixture ids;
  ids.add(ValueData{}, "x").members["tags"] = {"a", "b"};
  // Members are counted one by one across entries: a, b, b, c gives 3, not the two different
  // lists. The value stored under "x" plays no part in the "tags" column.
  ids.add(ValueData{}, "x").members["tags"] = {"b", "c"};
  ids.add(ValueData{}, "x").members["tags"] = {};
  EXPECT_EQ(ids.one("tags", ViewCalc::CountUnique).text, "3");
  EXPECT_EQ(ids.one("tags", ViewCalc::CountEmpty).text, "1");

  Fixture dates;
  dates.date(1000, false);
  dates.date(1000, true);  // the all-day mark does not matter
  // The end is part of the comparison: the same start with an end of 2000 is a second value.
  dates.add(RowValue().date(1000).end(2000), "d");
  EXPECT_EQ(dates.one("d", ViewCalc::CountUnique).text, "2");

  Fixture json;
  // Objects are compared by content, so the same members written in another order count once; the
  // string "x" is the second value.
  json.add(RowValue().json(tw::json::Value(tw::json::Object{{"b", 1}, {"a", 2}})), "j");
  json.add(RowValue().json(tw::json::Value(tw::json::Object{{"a", 2}, {"b", 1}})), "j");
  json.add(RowValue().json(tw::json::Value("x")), "j");
  EXPECT_EQ(json.one("j", ViewCalc::CountUnique).text, "2");
  EXPECT_EQ(json.one("j", ViewCalc::PercentNotEmpty).text, "100%");
}

TEST(ViewFooters, CheckboxCalculations) {
  Fixture f;
  f.add(RowValue().boolean(true), "cb");
  f.add(RowValue().boolean(false), "cb");
  // The missing row counts towards Unchecked and towards the total, so the two percentages are 1/3
  // and 2/3.
  f.add();  // no row reads as false
  EXPECT_EQ(f.one("cb", ViewCalc::Checked), (CalcValue{ViewCalc::Checked, 1.0, false, "1"}));
  EXPECT_EQ(f.one("cb", ViewCalc::Unchecked).text, "2");
  EXPECT_EQ(f.one("cb", ViewCalc::PercentChecked).text, "33.3%");
  EXPECT_EQ(f.one("cb", ViewCalc::PercentUnchecked).text, "66.7%");
  EXPECT_EQ(f.one("fc", ViewCalc::Checked).text, "3");  // a formula with output checkbox
}

TEST(ViewFooters, FooterIsOrderedByKey) {
  Fixture f;
  f.number(2).values["t"] = RowValue().text("x");
  f.number(4);
  // Given out of order on purpose: the maps sort by bytes, and "@" comes before the lower-case
  // letters.
  const FooterValues values = f.footer({{"t", ViewCalc::CountValues}, {"n", ViewCalc::Average}, {"@title", ViewCalc::CountAll}});
  std::vector<std::string> keys;
  for (const auto& [key, v] : values) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"@title", "n", "t"}));
  EXPECT_EQ(values.at("n"), (CalcValue{ViewCalc::Average, 3.0, false, "3"}));
}

}  // namespace
}  // namespace tw::pure

namespace tw::pure {
namespace {

// A footer reads all its columns in one pass over the entries; each column must come out as
// compute_calc, calc_text and extreme_date_text give it for that column alone.
TEST(ViewFooters, OnePassEqualsEachColumnAlone) {
  Fixture f;
  f.context.zone = view_footers_zone("America/New_York");
  f.rows.tag_names["t1"] = "Red";
  for (int i = 0; i < 9; ++i) {
    // Each column gets its own pattern of gaps and repeats, so that a mix-up between columns in
    // the shared pass would change some result.
    ReadEntry& e = f.add();
    e.row.date_start = utc_ms(2024, 3, 1 + i, i * 3);
    e.row.all_day = i % 3 == 0;
    e.row.created_at = utc_ms(2024, 1, 1 + i % 4);
    // Leaves out entries 1 and 5; the rest run from -1.5 to 2.5, with repeats for CountUnique.
    if (i % 4 != 1) e.values["n"].num = i % 5 - 1.5;
    if (i % 3 != 2) e.values["n2"].num = i * 1.25;
    // Has to follow the line above, which gives entry 4 the value 5; the infinity replaces it and
    // must be skipped as a gap by both routes.
    if (i == 4) e.values["n2"].num = std::numeric_limits<double>::infinity();
    if (i % 2 == 0) e.values["t"].text = i % 4 == 0 ? "same" : "Other " + std::to_string(i);
    e.values["cb"].boolean = i % 3 == 0;
    // Entry 5 has no date and the others share four starts at 02:00 UTC, so both ends are ties.
    // The timed ones fall on the day before in New York: the earliest start, 6 May, reads as 5
    // May.
    if (i != 5) e.values["d"] = RowValue().date(utc_ms(2024, 5, 9 - i % 4, 2)).all_day(i % 2 == 0);
    // Entry 1 gets "t1" twice, which puts a duplicate inside one list; the other tags but "t1"
    // have no name registered.
    if (i % 2 == 1) e.members["tags"] = {"t1", "t" + std::to_string(i)};
  }
  const std::vector<std::string> keys = {"n",  "n2", "t",     "cb",    "d",     "tags",   "fn",
                                         "fc", "fd", "@date", "@title", "@createdAt", "missing"};
  for (size_t c = 0; c < kViewCalcCount; ++c) {
    const auto calc = static_cast<ViewCalc>(c);
    FooterSpec spec;
    for (const std::string& key : keys) spec.emplace(key, calc);
    const FooterValues values = f.footer(spec);
    for (const std::string& key : keys) {
      const auto it = values.find(key);
      if (!calc_allowed(column_kind(key, f.rows), calc)) {
        EXPECT_EQ(it, values.end()) << key << " " << view_calc_name(calc);
        continue;
      }
      // Fatal, because `it` is dereferenced below.
      ASSERT_NE(it, values.end()) << key << " " << view_calc_name(calc);
      const CalcResult result = compute_calc(calc, key, f.entries, f.rows, f.context);
      // Rebuilds the pair from the single-column functions. When the result is nothing neither
      // branch runs, and the defaults already describe it: no value, no date mark, empty text.
      CalcValue alone;
      alone.calc = calc;
      if (const double* number = std::get_if<double>(&result)) {
        alone.value = *number;
        alone.text = calc_text(calc, result, key, f.rows, f.context);
      } else if (const CalcInstant* instant = std::get_if<CalcInstant>(&result)) {
        alone.value = static_cast<double>(instant->ms);
        alone.date = true;
        alone.text = extreme_date_text(calc, key, f.entries, f.rows, f.context).value_or(std::string());
      }
      EXPECT_EQ(it->second, alone) << key << " " << view_calc_name(calc);
    }
  }
}

}  // namespace
}  // namespace tw::pure
