// The series, descriptive, relational, sequence and shaping functions, called through formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "core/core-pure/formula/evaluator.h"
#include "core/core-pure/formula/parser.h"
#include "core/json/tree.h"
#include "core/core-pure/formula/formula_test_support.h"

namespace tw::pure {
namespace {

using test_support::json_of;

// A row without a number, named so that gaps stand out in the lists below.
constexpr SeriesCell series_gap = std::nullopt;

// Supplies the named values the formulas below refer to: values.s3 in a formula ends up as a
// lookup of "s3" here. Everything is fixed in the constructor, so a result depends on the formula
// alone.
class ValuesEnv : public FormulaEnv {
 public:
  ValuesEnv() {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    put("nothing", FormulaValue::null());
    // Looks like a list of numbers but is text, to show that text is not parsed into a series.
    put("text", FormulaValue::text("1,2,3"));
    put("d", FormulaValue::duration(30));
    put("nan", FormulaValue::number(nan));
    // A finite whole number far beyond any row count, so it passes the checks of rolling() and
    // lag() and reaches the cap in row_count().
    put("big", FormulaValue::number(1e300));
    // No rows at all, as against "gaps" below, which has rows but no numbers. Some functions tell
    // them apart: longestGap() is Null for this one and 2 for the other.
    put("empty", FormulaValue::series({}));
    put("gaps", FormulaValue::series({series_gap, series_gap}));
    put("one", FormulaValue::series({7.0}));
    put("s123", FormulaValue::series({1.0, 2.0, 3.0}));
    // Three numbers on four rows. The mean is 180 / 3 = 60; counting the gap as a row would give
    // 45.
    put("s3", FormulaValue::series({50.0, series_gap, 60.0, 70.0}));
    // This and "four" are out of order on purpose of the result: median() and percentile() come
    // out right only if the numbers are sorted first. They also cover an odd and an even count.
    put("five", FormulaValue::series({5.0, 1.0, 3.0, 2.0, 4.0}));
    put("four", FormulaValue::series({4.0, 1.0, 3.0, 2.0}));
    // 3 and 1 both occur twice, so mode() has to settle a tie, and gives the lower, 1, although 3
    // comes first.
    put("modal", FormulaValue::series({3.0, 1.0, 3.0, 1.0, 2.0}));
    // The mean is 40 / 8 = 5 and the squared distances add up to 32. Dividing by 7 gives the
    // sample variance 4.571..., where dividing by 8 would give 4, so the two definitions cannot be
    // confused.
    put("spread", FormulaValue::series({2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}));
    // The two numbers add up to more than a double can hold, which sends series_mean() to its term
    // by term fallback.
    put("huge", FormulaValue::series({1e308, 1e308}));
    put("x", FormulaValue::series({1.0, 2.0, 3.0}));
    put("y", FormulaValue::series({2.0, 4.0, 6.0}));
    // Rows where either side has no number are skipped, so is the row only y has.
    put("xgap", FormulaValue::series({1.0, 5.0, 2.0, 3.0}));
    // One row longer than "xgap" and with a gap where that has 5. The pairs left are (1, 2), (2,
    // 4) and (3, 6), on a line of slope 2; using the 5 or the 100 would bend it.
    put("ygap", FormulaValue::series({2.0, series_gap, 4.0, 6.0, 100.0}));
    // No spread, so a line with this as x has no slope, and a correlation with it on either side
    // has no value.
    put("flat", FormulaValue::series({5.0, 5.0, 5.0}));
    // Only the 1 counts as a number; NaN and both infinities come out as gaps.
    put("nonfinite", FormulaValue::series({nan, inf, 1.0, -inf}));
    // Two equal numbers have a standard deviation of 0, and zscore() gives 0 for each instead of
    // dividing by it.
    put("z", FormulaValue::series({series_gap, 5.0, 5.0}));
    // Runs from 2 to 4, so 3 lies halfway and normalizes to 0.5.
    put("norm", FormulaValue::series({2.0, series_gap, 4.0, 3.0}));
    // Lowest and highest are the same, so the range normalize() divides by is 0; the expected
    // result is 0 for both rows.
    put("twins", FormulaValue::series({7.0, 7.0}));
    // With a window of 3, the third row covers 1, gap, 3: sum 4, average 2. The average divides by
    // the numbers present, not by the window, and a gap inside a full window does not empty the
    // row.
    put("roll", FormulaValue::series({1.0, series_gap, 3.0, 4.0}));
    // The gap empties two rows of delta(): its own and the next one, where 6 has no number before
    // it. The last row is 10 - 6 = 4.
    put("steps", FormulaValue::series({1.0, 4.0, series_gap, 6.0, 10.0}));
    // cumsum() leaves the gap empty but carries the total across it, giving 1, gap, 3.
    put("sums", FormulaValue::series({1.0, series_gap, 2.0}));
    // The run 2, 3 is ended by the gap and the last three rows form the longest run, so streak()
    // and longestStreak() both give 3. The zero and the gap are not adjacent, so longestGap() is
    // 1.
    put("runs", FormulaValue::series({1.0, 0.0, 2.0, 3.0, series_gap, 1.0, 1.0, 1.0}));
    // Zero, gap and NaN in a row all count as empty for the runs, so longestGap() is 3, and only
    // the final 5 makes a streak.
    put("falsy", FormulaValue::series({0.0, series_gap, nan, 5.0}));
    // Ends in zero, so the current streak is 0, which is a number and not Null.
    put("ends", FormulaValue::series({4.0, 0.0}));
    // A plain number and an object with a numeric "value" are samples; the text and the object
    // without "value" become gaps but keep their rows, so the column is [3, 4, gap, gap].
    put("j4", FormulaValue::json(json_of(R"([3, {"value": 4}, "x", {"v": 1}])")));
    // The lists inside "segments" are joined in order into one column, 1, 2, 3.
    put("jsegments", FormulaValue::json(json_of(R"({"segments": [[1, 2], [3]]})")));
    put("jpoints", FormulaValue::json(json_of(R"({"points": [1, 2]})")));
    // "segments" is not a list here, so the samples come from "points".
    put("jboth", FormulaValue::json(json_of(R"({"segments": 5, "points": [7]})")));
    // An object with neither key is no point list, so it is an error and not an empty series.
    put("jneither", FormulaValue::json(json_of(R"({"items": [1, 2]})")));
    // Nested lists are flattened to the six numbers 1 to 6. Paired with the three rows of "x",
    // only the first three are used.
    put("jnested", FormulaValue::json(json_of("[[1, 2], [3, 4], [5, 6]]")));
    put("jnumber", FormulaValue::json(json_of("5")));
    // A JSON value that holds null, which is not the formula language's Null: as a series it is an
    // error, and coalesce() returns it instead of skipping it.
    put("jnull", FormulaValue::json(json_of("null")));
  }

  // An unknown name gives nullopt, which is different from a known name whose value is Null. The
  // value is copied out, so a function that moves from its arguments, as coalesce() does, leaves
  // the map as it was.
  std::optional<ValueResult> resolve(std::string_view text) override {
    auto it = values_.find(text);
    if (it == values_.end()) return std::nullopt;
    return ValueResult(it->second);
  }
  // A fixed time, and UTC below, keep the results independent of when and where the tests run.
  int64_t now_ms() override { return 0; }
  TimeZone time_zone() override { return TimeZone::utc(); }
  std::optional<ValueResult> children_value(std::string_view) override { return std::nullopt; }

 private:
  // emplace keeps the first value for a key, so a second put under the same name would be ignored
  // without any message; names must be unique.
  void put(std::string key, FormulaValue v) { values_.emplace(std::move(key), std::move(v)); }
  // std::less<> lets find() take a string_view directly, without building a std::string for each
  // lookup.
  std::map<std::string, FormulaValue, std::less<>> values_;
};

// "kind payload" of the result (numbers in their shortest exact digits), or "error: message".
std::string series_run(std::string_view formula) {
  // Parses, evaluates and prints. A formula that does not parse gets its own prefix, so it cannot
  // match a case that expects an "error: " from evaluation.
  auto expr = parse_formula(formula);
  if (!expr) return "parse error: " + expr.error().debug();
  // A new environment for each formula, so no case can affect another.
  ValuesEnv env;
  ValueResult r = evaluate_formula(*expr, env);
  if (!r) return "error: " + r.error();
  std::ostringstream os;
  PrintTo(*r, &os);
  return os.str();
}

// Both members only refer to text, which is fine for the string literals the tests use but would
// dangle for temporary strings.
struct SeriesCase {
  std::string_view formula;
  std::string_view result;
};

// EXPECT_EQ carries on after a mismatch, so one run reports every failing case in a table, and the
// formula is added to the message to tell which one it was.
void check(std::span<const SeriesCase> cases) {
  for (const SeriesCase& c : cases) EXPECT_EQ(series_run(c.formula), c.result) << c.formula;
}

// Covers the functions that reduce a series to a count, a mean, a limit or a share. The error
// cases also fix which argument is reported: a bad threshold goes unnoticed without numbers, while
// a bad series is reported ahead of it.
TEST(SeriesFunctions, SeriesFamily) {
  const SeriesCase cases[] = {
      {"seriesCount(values.nothing)", "number 0"},
      {"seriesCount(values.gaps)", "number 0"},
      {"seriesCount(values.s3)", "number 3"},
      {"seriesCount(values.nonfinite)", "number 1"},
      {"seriesAvg(values.nothing)", "null"},
      {"seriesAvg(values.gaps)", "null"},
      {"seriesAvg(values.empty)", "null"},
      {"seriesAvg(values.s3)", "number 60"},
      {"seriesMin(values.s3)", "number 50"},
      {"seriesMax(values.s3)", "number 70"},
      {"seriesMin(values.gaps)", "null"},
      {"seriesMax(values.nothing)", "null"},
      // A mean whose running total overflows is still the mean.
      {"seriesAvg(values.huge)", "number 1e+308"},
      // JSON point lists: one sample per point, a gap where the point has no number.
      {"seriesCount(values.j4)", "number 2"},
      {"seriesAvg(values.j4)", "number 3.5"},
      {"seriesMax(values.jsegments)", "number 3"},
      {"seriesCount(values.jpoints)", "number 2"},
      {"seriesAvg(values.jboth)", "number 7"},
      {"seriesCount(values.jnested)", "number 6"},
      {"seriesAvg(values.jnested)", "number 3.5"},
      {"seriesAvg(values.jneither)", "error: seriesAvg() requires a series, got json"},
      {"seriesCount(values.jnumber)", "error: seriesCount() requires a series, got json"},
      {"seriesMin(values.jnull)", "error: seriesMin() requires a series, got json"},
      {"seriesAvg(values.text)", "error: seriesAvg() requires a series, got text"},
      {"seriesCount(3)", "error: seriesCount() requires a series, got number"},
      {"seriesMax(values.d)", "error: seriesMax() requires a series, got duration"},
      {"seriesAvg()", "error: seriesAvg() requires exactly 1 argument"},
      // Fractions count strictly below or above, over the numbers only.
      {"seriesFractionBelow(values.s3, 60)", "number 0.3333333333333333"},
      {"seriesFractionAbove(values.s3, 60)", "number 0.3333333333333333"},
      {"seriesFractionBelow(values.s3, 71)", "number 1"},
      {"seriesFractionAbove(values.s3, values.d)", "number 1"},
      {"seriesFractionBelow(values.s3, values.nan)", "number 0"},
      {"seriesFractionBelow(values.s3, values.nothing)", "null"},
      {"seriesFractionBelow(values.s3, \"60\")",
       "error: seriesFractionBelow() threshold requires a number or duration, got text"},
      {"seriesFractionAbove(values.s3, true)",
       "error: seriesFractionAbove() threshold requires a number or duration, got boolean"},
      // Without numbers the threshold is never examined.
      {"seriesFractionBelow(values.empty, \"60\")", "null"},
      {"seriesFractionBelow(values.gaps, \"60\")", "null"},
      {"seriesFractionAbove(values.nothing, \"60\")", "null"},
      {"seriesFractionAbove(values.text, \"60\")", "error: seriesFractionAbove() requires a series, got text"},
  };
  check(cases);
}

// Pairs each statistic with the fewest numbers it accepts: one is enough for median() and mode(),
// while variance() and stddev() give Null for it. The 0.5 for "j4" comes from 3 and 4 alone: two
// squared distances of 0.25, divided by 1.
TEST(SeriesFunctions, Descriptive) {
  const SeriesCase cases[] = {
      {"median(values.five)", "number 3"},
      {"median(values.four)", "number 2.5"},
      {"median(values.one)", "number 7"},
      {"median(values.gaps)", "null"},
      {"median(values.nothing)", "null"},
      {"mode(values.modal)", "number 1"},
      {"mode(values.one)", "number 7"},
      {"variance(values.spread)", "number 4.571428571428571"},  // 32/7, the sample variance
      {"stddev(values.spread)", "number 2.138089935299395"},
      {"variance(values.one)", "null"},
      {"stddev(values.one)", "null"},
      {"variance(values.j4)", "number 0.5"},
      {"stddev(values.text)", "error: stddev() requires a series, got text"},
      {"percentile(values.five, 0)", "number 1"},
      {"percentile(values.five, 100)", "number 5"},
      {"percentile(values.five, 40)", "number 3"},
      {"percentile(values.five, 30)", "number 2"},
      {"percentile(values.four, 25)", "number 1.5"},
      {"percentile(values.four, 50)", "number 2.5"},
      {"percentile(values.s3, values.d)", "number 50"},  // 30 minutes read as 30
      {"percentile(values.five, values.nothing)", "null"},
      {"percentile(values.nothing, 50)", "null"},
      {"percentile(values.gaps, 50)", "null"},
      // p is checked even when the series is Null; the series is read first.
      {"percentile(values.nothing, 101)", "error: percentile() p must be between 0 and 100"},
      {"percentile(values.five, -1)", "error: percentile() p must be between 0 and 100"},
      {"percentile(values.five, values.nan)", "error: percentile() p must be between 0 and 100"},
      {"percentile(values.five, \"50\")", "error: percentile() p requires a number or duration, got text"},
      {"percentile(values.text, 101)", "error: percentile() requires a series, got text"},
  };
  check(cases);
}

// The Null cases are inputs with no answer, such as a column without spread or a single pair of
// rows. For "x" the mean is 2 and the sample standard deviation 1, so zscore() gives exactly -1,
// 0, 1.
TEST(SeriesFunctions, Relational) {
  const SeriesCase cases[] = {
      {"slope(values.x, values.y)", "number 2"},
      {"intercept(values.x, values.y)", "number 0"},
      {"r2(values.x, values.y)", "number 1"},
      {"corr(values.x, values.y)", "number 1"},
      {"slope(values.xgap, values.ygap)", "number 2"},
      {"corr(values.xgap, values.ygap)", "number 1"},
      {"slope(values.flat, values.y)", "null"},
      {"r2(values.x, values.flat)", "null"},
      {"corr(values.x, values.flat)", "null"},
      {"corr(values.one, values.one)", "null"},
      {"corr(values.x, values.nothing)", "null"},
      // Rows that only the longer column has are skipped.
      {"slope(values.jnested, values.x)", "number 1"},
      // x is read before y, and y is read even when x is Null.
      {"corr(values.text, values.jneither)", "error: corr() requires a series, got text"},
      {"corr(values.x, values.jneither)", "error: corr() requires a series, got json"},
      {"intercept(values.nothing, 5)", "error: intercept() requires a series, got number"},
      {"zscore(values.z)", "series [gap, 0, 0]"},
      {"zscore(values.one)", "series [0]"},
      {"zscore(values.x)", "series [-1, 0, 1]"},
      {"zscore(values.gaps)", "null"},
      {"zscore(values.nothing)", "null"},
      {"zscore(values.d)", "error: zscore() requires a series, got duration"},
  };
  check(cases);
}

// Results are whole columns, so these cases pin the position of each gap as well as the values.
// Windows and offsets are tried at their lowest allowed value, just below it, as a fraction, and
// past the end of the column.
TEST(SeriesFunctions, Sequence) {
  const SeriesCase cases[] = {
      {"rollingAvg(values.roll, 3)", "series [gap, gap, 2, 3.5]"},
      {"rollingSum(values.roll, 3)", "series [gap, gap, 4, 7]"},
      {"rollingAvg(values.roll, 1)", "series [1, gap, 3, 4]"},
      {"rollingSum(values.roll, 5)", "series [gap, gap, gap, gap]"},
      {"rollingSum(values.roll, values.big)", "series [gap, gap, gap, gap]"},
      {"rollingAvg(values.roll, values.nothing)", "null"},
      {"rollingAvg(values.nothing, \"x\")", "null"},
      {"rollingAvg(values.roll, 2.5)", "error: rollingAvg() window must be a whole number of at least 1"},
      {"rollingAvg(values.roll, 0)", "error: rollingAvg() window must be a whole number of at least 1"},
      {"rollingSum(values.roll, -1)", "error: rollingSum() window must be a whole number of at least 1"},
      {"rollingSum(values.roll, values.nan)", "error: rollingSum() window must be a whole number of at least 1"},
      {"rollingSum(values.roll, \"2\")", "error: rollingSum() window requires a number or duration, got text"},
      {"rollingAvg(values.text, \"2\")", "error: rollingAvg() requires a series, got text"},
      {"lag(values.s123, 1)", "series [gap, 1, 2]"},
      {"lag(values.s123, 0)", "series [1, 2, 3]"},
      {"lag(values.s123, -0)", "series [1, 2, 3]"},
      {"lag(values.s123, 5)", "series [gap, gap, gap]"},
      {"lag(values.s123, values.big)", "series [gap, gap, gap]"},
      {"lag(values.j4, 0)", "series [3, 4, gap, gap]"},
      {"lag(values.jsegments, 0)", "series [1, 2, 3]"},
      {"lag(values.jboth, 0)", "series [7]"},
      {"lag(values.nonfinite, 0)", "series [gap, gap, 1, gap]"},
      {"lag(values.empty, 2)", "series []"},
      {"lag(values.s123, values.nothing)", "null"},
      {"lag(values.nothing, -1)", "null"},
      {"lag(values.s123, -1)", "error: lag() offset must be a whole number of at least 0"},
      {"lag(values.s123, 0.5)", "error: lag() offset must be a whole number of at least 0"},
      {"lag(values.s123, true)", "error: lag() offset requires a number or duration, got boolean"},
      {"lag(values.jneither, 1)", "error: lag() requires a series, got json"},
      {"delta(values.steps)", "series [gap, 3, gap, gap, 4]"},
      {"delta(values.empty)", "series []"},
      {"cumsum(values.sums)", "series [1, gap, 3]"},
      {"cumsum(values.jsegments)", "series [1, 3, 6]"},
      {"cumsum(values.nothing)", "null"},
      {"delta(values.text)", "error: delta() requires a series, got text"},
      {"streak(values.runs)", "number 3"},
      {"longestStreak(values.runs)", "number 3"},
      {"longestGap(values.runs)", "number 1"},
      {"streak(values.falsy)", "number 1"},
      {"longestStreak(values.falsy)", "number 1"},
      {"longestGap(values.falsy)", "number 3"},
      {"streak(values.ends)", "number 0"},
      {"streak(values.empty)", "null"},
      {"longestGap(values.empty)", "null"},
      {"longestStreak(values.nothing)", "null"},
      {"longestGap(values.gaps)", "number 2"},
      {"longestGap(1)", "error: longestGap() requires a series, got number"},
  };
  check(cases);
}

// bucket() is tried on a negative number, an exact multiple (15 stays 15) and a fractional width.
// The coalesce() cases list values that are easily mistaken for empty, each of which has to be
// returned.
TEST(SeriesFunctions, Shaping) {
  const SeriesCase cases[] = {
      {"normalize(values.norm)", "series [0, gap, 1, 0.5]"},
      {"normalize(values.twins)", "series [0, 0]"},
      {"normalize(values.gaps)", "null"},
      {"normalize(values.nothing)", "null"},
      {"normalize(values.text)", "error: normalize() requires a series, got text"},
      {"bucket(17, 5)", "number 15"},
      {"bucket(-3, 5)", "number -5"},
      {"bucket(15, 5)", "number 15"},
      {"bucket(0.75, 0.5)", "number 0.5"},
      {"bucket(values.d, 20)", "number 20"},  // a duration's minutes; the result is a number
      {"bucket(values.nothing, 0)", "null"},
      {"bucket(17, values.nothing)", "null"},
      {"bucket(\"a\", values.nothing)", "null"},
      {"bucket(17, 0)", "error: bucket() width must be greater than zero"},
      {"bucket(17, -5)", "error: bucket() width must be greater than zero"},
      {"bucket(17, values.nan)", "error: bucket() width must be greater than zero"},
      {"bucket(\"17\", \"5\")", "error: bucket() value requires a number or duration, got text"},
      {"bucket(17, \"5\")", "error: bucket() width requires a number or duration, got text"},
      {"coalesce(values.nothing, \"\", 3)", "text \"\""},
      {"coalesce(values.nothing, 0)", "number 0"},
      {"coalesce(values.nothing, false, 1, 2)", "boolean false"},
      {"coalesce(values.nothing, values.jnull)", "json null"},
      {"coalesce(values.nothing, values.empty)", "series []"},
      {"coalesce(values.d)", "duration 30min"},
      {"coalesce(values.nothing, values.nothing)", "null"},
      {"coalesce()", "error: coalesce() requires at least 1 argument"},
  };
  check(cases);
}

}  // namespace
}  // namespace tw::pure
