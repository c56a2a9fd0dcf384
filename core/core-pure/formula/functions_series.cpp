// Series, descriptive, relational, sequence and shaping functions of the formula language; the
// list is in function_families.h.
//
// Each function reads its series argument once (series_samples: a series, a JSON point list or
// Null) before it looks at any other argument, so a bad series is the failure reported; a Null
// series gives Null (seriesCount: 0). The arithmetic is the statistics module's; this file only
// decides which samples reach it, checks the other arguments, and turns a statistic's nothing
// into Null.
#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "core/core-pure/formula/function_families.h"
#include "core/core-pure/formula/point_list.h"
#include "core/core-pure/formula/registry_arguments.h"
#include "core/core-pure/formula/statistics.h"

namespace tw::pure {
namespace {

using Args = std::span<FormulaValue>;

// Turns a statistic's nothing into Null and passes a number on as it is. It makes no check for
// infinity or NaN, which is why percentile(), whose statistic returns a plain double, tests its
// own result instead of coming through here.
FormulaValue series_number_or_null(std::optional<double> x) { return x ? FormulaValue::number(*x) : FormulaValue::null(); }
// The counterpart for statistics that may yield no column at all. The optional is taken by value,
// so its column can be moved into the result.
FormulaValue series_or_null(std::optional<Series> s) {
  return s ? FormulaValue::series(std::move(*s)) : FormulaValue::null();
}

// ---- Series

ValueResult series_count(std::string_view name, Args args, FormulaEnv&) {
  // The result has two layers, and every function below that takes a series unwraps them in this
  // order: the outer one fails when the argument is not a series, the inner one is empty when the
  // argument is Null, and only then does **samples reach the column. Dereferencing before the
  // outer test would be undefined behaviour.
  auto samples = series_samples(args[0], {name});
  if (!samples) return std::unexpected(std::move(samples.error()));
  // The other series functions answer Null here. A count has a sensible value for a missing
  // series, so it gives the same 0 as a column made only of gaps.
  if (!*samples) return FormulaValue::number(0);
  // Counts what is left after the gaps are dropped, not the rows: [50, gap, 60, 70] gives 3.
  return FormulaValue::number(static_cast<double>(column_numbers(**samples).size()));
}

// The mean as the language defines it: the numbers added left to right from -0.0, divided by
// their count. A total that overflows although every number is finite would turn a finite mean
// into infinity, so such a list is averaged term by term instead.
double series_mean(const NumberList& numbers) {
  // Callers pass at least one number. With an empty list the first division is -0.0 / 0, which is
  // NaN, and the fallback loop would then return -0.0 as if it were a mean; series_reduce answers
  // Null before that can happen.
  const double n = static_cast<double>(numbers.size());
  // Adding x to -0.0 gives exactly x, even when x is itself -0.0. Starting from 0.0 would turn the
  // mean of a list of negative zeros into positive zero.
  double total = -0.0;
  for (double x : numbers) total += x;
  const double mean = total / n;
  // The plain sum is tried first because it rounds in only one division; the fallback divides, and
  // so rounds, once per number. For {1e308, 1e308} the total is infinite, so the mean fails this
  // test and the loop below adds 5e307 twice to reach 1e308.
  if (std::isfinite(mean)) return mean;
  double scaled = -0.0;
  for (double x : numbers) scaled += x / n;
  return scaled;
}

// Used only as a template argument of series_reduce, so the choice is settled at compile time and
// each value gives a separate function for the table at the end.
enum class Reduce { Avg, Min, Max };

// One body for the average, the minimum and the maximum, which share the same reading of the
// series and the same answer for a series without numbers. The table takes the address of each
// instantiation.
template <Reduce R>
ValueResult series_reduce(std::string_view name, Args args, FormulaEnv&) {
  auto samples = series_samples(args[0], {name});
  if (!samples) return std::unexpected(std::move(samples.error()));
  if (!*samples) return FormulaValue::null();
  const NumberList numbers = column_numbers(**samples);
  // Both branches below need at least one number: front() on an empty list is undefined, and a
  // mean would divide by zero.
  if (numbers.empty()) return FormulaValue::null();
  if constexpr (R == Reduce::Avg) {
    return FormulaValue::number(series_mean(numbers));
  } else {
    // Starts from a real number of the list, so no artificial limit can leak into the result. The
    // loop relies on the list holding no NaN: every comparison with NaN is false, so one in first
    // place would never be replaced.
    double best = numbers.front();
    for (double x : numbers) {
      // R is fixed per instantiation, so only one of the two comparisons is ever used in a given
      // function. The comparison is strict, so among equal numbers the first one stays.
      if (R == Reduce::Min ? x < best : x > best) best = x;
    }
    return FormulaValue::number(best);
  }
}

// Below picks the direction: true counts numbers under the threshold, false counts those over it.
// The steps run in a fixed order of series, numbers, then threshold, so a threshold of the wrong
// type goes unreported when the series is Null or has no numbers. percentile() does the opposite
// for a Null series.
template <bool Below>
ValueResult series_fraction(std::string_view name, Args args, FormulaEnv&) {
  auto samples = series_samples(args[0], {name});
  if (!samples) return std::unexpected(std::move(samples.error()));
  if (!*samples) return FormulaValue::null();
  const NumberList numbers = column_numbers(**samples);
  // Without numbers there is no fraction, whatever the threshold is.
  if (numbers.empty()) return FormulaValue::null();
  // Tested ahead of the type check so that a missing threshold gives Null and not a complaint
  // about its type.
  if (args[1].is_null()) return FormulaValue::null();
  // A duration is accepted and compared by its minutes: a 30 minute threshold against 50, 60 and
  // 70 acts as 30, so the fraction above is 1.
  auto threshold = check_number_or_duration(args[1], {name, "threshold"});
  if (!threshold) return std::unexpected(std::move(threshold.error()));
  size_t hits = 0;
  for (double x : numbers) {
    // Numbers equal to the threshold count on neither side, so the fractions below and above need
    // not add up to 1: for 50, 60, 70 and threshold 60 each is 1/3. A NaN threshold fails each
    // comparison and gives 0, not an error.
    if (Below ? x < *threshold : x > *threshold) ++hits;
  }
  // Both counts are converted first, since dividing them as integers would give 0 for anything
  // short of a full match. The divisor is the count of numbers, so gaps do not dilute the share.
  return FormulaValue::number(static_cast<double>(hits) / static_cast<double>(numbers.size()));
}

// ---- Descriptive

template <std::optional<double> (*Stat)(const NumberList&)>
ValueResult describe(std::string_view name, Args args, FormulaEnv&) {
  // Stat is a template argument, so every statistic in the table gets its own function with the
  // signature EagerImpl takes. It sees only the numbers, so it suits statistics for which row
  // positions do not matter; runs() below is the version for those that need them.
  auto samples = series_samples(args[0], {name});
  if (!samples) return std::unexpected(std::move(samples.error()));
  if (!*samples) return FormulaValue::null();
  // No test for an empty list is needed here, because the statistic decides how many numbers it
  // requires: variance() of a single number returns nothing and so becomes Null.
  return series_number_or_null(Stat(column_numbers(**samples)));
}

// Works in four steps: reject a bad series, reject a bad p, answer Null for a missing series or
// one without numbers, then compute. The order decides which failure the user sees: a text series
// with p = 101 reports the series, a Null series with p = 101 reports p.
ValueResult percentile(std::string_view name, Args args, FormulaEnv&) {
  auto samples = series_samples(args[0], {name});
  // Only the failure is handled at this point. The test for a Null series waits until p has been
  // checked.
  if (!samples) return std::unexpected(std::move(samples.error()));
  // p is checked even when the series is Null, so a bad p never hides behind a missing column.
  if (args[1].is_null()) return FormulaValue::null();
  // A duration is read as its minutes here too, so 30 minutes means p = 30.
  auto p = check_number_or_duration(args[1], {name, "p"});
  if (!p) return std::unexpected(std::move(p.error()));
  // The isfinite test is needed for NaN, which is neither below 0 nor above 100 and would pass the
  // range test alone. Both ends are allowed: 0 gives the lowest number and 100 the highest.
  if (!std::isfinite(*p) || *p < 0 || *p > 100) return std::unexpected(std::string("percentile() p must be between 0 and 100"));
  if (!*samples) return FormulaValue::null();
  const NumberList numbers = column_numbers(**samples);
  if (numbers.empty()) return FormulaValue::null();
  // The statistic works on ascending numbers and a fraction, so the list is sorted and a p of 25
  // becomes 0.25. For the column 4, 1, 3, 2 that gives 1.5.
  const double x = stat_percentile(sorted_numbers(numbers), *p / 100);
  // The statistic returns a plain double with no way to say nothing, so a result that is not
  // finite is turned into Null here.
  return std::isfinite(x) ? FormulaValue::number(x) : FormulaValue::null();
}

// ---- Relational

template <std::optional<double> (*Stat)(const Column&, const Column&)>
ValueResult relate(std::string_view name, Args args, FormulaEnv&) {
  // Both arguments are read before either is tested for Null, so a y of the wrong type is reported
  // even when x is Null, and a bad x is reported ahead of a bad y.
  auto x = series_samples(args[0], {name});
  if (!x) return std::unexpected(std::move(x.error()));
  auto y = series_samples(args[1], {name});
  if (!y) return std::unexpected(std::move(y.error()));
  if (!*x || !*y) return FormulaValue::null();
  // The columns go in whole, gaps included, because rows are paired by position. Dropping the gaps
  // from each column separately would shift one against the other and pair values from different
  // rows.
  return series_number_or_null(Stat(**x, **y));
}

// For statistics that return a column of their own but may have none to give: zscore() and
// normalize() of a column made only of gaps are Null, not a column of gaps. sequence() below is
// for those that return a column in every case.
template <std::optional<Column> (*Stat)(const Column&)>
ValueResult reshape(std::string_view name, Args args, FormulaEnv&) {
  auto samples = series_samples(args[0], {name});
  if (!samples) return std::unexpected(std::move(samples.error()));
  if (!*samples) return FormulaValue::null();
  return series_or_null(Stat(**samples));
}

// ---- Sequence

// A whole number of rows from an argument already known to be finite, not negative and whole,
// capped at `cap`: a window or offset past the column's length acts like the length plus one,
// and the cap keeps a huge float from overflowing the conversion.
size_t row_count(double x, size_t cap) {
  // The comparison is made on doubles before the cast, because casting a double that does not fit
  // size_t is undefined behaviour. With a cap of 5, 1e300 gives 5 and 2.0 gives 2. NaN would slip
  // past the comparison to the cast, so callers must rule it out first.
  return x >= static_cast<double>(cap) ? cap : static_cast<size_t>(x);
}

// Average selects the mean or the sum of each window. A Null series is answered before the window
// is looked at, so a window of the wrong type goes unreported then.
template <bool Average>
ValueResult rolling(std::string_view name, Args args, FormulaEnv&) {
  auto samples = series_samples(args[0], {name});
  if (!samples) return std::unexpected(std::move(samples.error()));
  if (!*samples) return FormulaValue::null();
  if (args[1].is_null()) return FormulaValue::null();
  auto window = check_number_or_duration(args[1], {name, "window"});
  if (!window) return std::unexpected(std::move(window.error()));
  // Infinity equals its own trunc(), so the whole-number test alone would let it through; isfinite
  // stops it along with NaN.
  if (!std::isfinite(*window) || *window != std::trunc(*window) || *window < 1) {
    // The message takes its name from the call because this body serves both rollingAvg and
    // rollingSum.
    return std::unexpected(fmt::format("{}() window must be a whole number of at least 1", name));
  }
  const Series& column = **samples;
  // The cap is one more than the column's length because a window of exactly that length still
  // fills once, on the last row. For four rows a window of 1e300 becomes 5, which no row can fill,
  // so every row is a gap; a cap of 4 would give the last row a value.
  return FormulaValue::series(stat_rolling(column, row_count(*window, column.size() + 1), Average));
}

// Shifts the column down without changing its length: the rows at the top become gaps and the
// values pushed past the end are dropped. With offset 1, [1, 2, 3] becomes [gap, 1, 2].
ValueResult lag(std::string_view name, Args args, FormulaEnv&) {
  auto samples = series_samples(args[0], {name});
  if (!samples) return std::unexpected(std::move(samples.error()));
  if (!*samples) return FormulaValue::null();
  if (args[1].is_null()) return FormulaValue::null();
  auto offset = check_number_or_duration(args[1], {name, "offset"});
  if (!offset) return std::unexpected(std::move(offset.error()));
  // Zero is allowed and returns the column unshifted. Negative zero passes as well, since it is
  // not less than 0.
  if (!std::isfinite(*offset) || *offset < 0 || *offset != std::trunc(*offset)) {
    return std::unexpected(std::string("lag() offset must be a whole number of at least 0"));
  }
  const Series& column = **samples;
  const size_t n = column.size();
  // Here the cap is the length itself, not one more as in rolling(): a shift by n rows already
  // leaves nothing to copy, and the loop below does not run.
  const size_t shift = row_count(*offset, n);
  // Starts as n gaps, so the rows the loop skips need no further work.
  Series shifted(n);
  // Starting at shift keeps i - shift from wrapping below zero, as both are unsigned. Gaps in the
  // source are copied like any other sample.
  for (size_t i = shift; i < n; ++i) shifted[i] = column[i - shift];
  return FormulaValue::series(std::move(shifted));
}

// For statistics that return a column whatever they are given, so an empty column gives an empty
// series and not Null. Only a Null argument gives Null.
template <Column (*Stat)(const Column&)>
ValueResult sequence(std::string_view name, Args args, FormulaEnv&) {
  auto samples = series_samples(args[0], {name});
  if (!samples) return std::unexpected(std::move(samples.error()));
  if (!*samples) return FormulaValue::null();
  return FormulaValue::series(Stat(**samples));
}

// For statistics that reduce a column to one number but depend on the order of its rows. Stat gets
// the column with its gaps, since a gap ends a streak and lengthens a gap run; describe() would
// have removed them.
template <std::optional<double> (*Stat)(const Column&)>
ValueResult runs(std::string_view name, Args args, FormulaEnv&) {
  auto samples = series_samples(args[0], {name});
  if (!samples) return std::unexpected(std::move(samples.error()));
  if (!*samples) return FormulaValue::null();
  return series_number_or_null(Stat(**samples));
}

// ---- Shaping

ValueResult bucket(std::string_view name, Args args, FormulaEnv&) {
  // A Null on either side wins over every other check, so bucket("a", Null) and bucket(Null, 0)
  // are both Null although the other argument would be refused by itself.
  if (args[0].is_null() || args[1].is_null()) return FormulaValue::null();
  auto value = check_number_or_duration(args[0], {name, "value"});
  if (!value) return std::unexpected(std::move(value.error()));
  auto width = check_number_or_duration(args[1], {name, "width"});
  if (!width) return std::unexpected(std::move(width.error()));
  // NaN is not <= 0, so it needs the isfinite test to be refused. An infinite width must be
  // refused too, as 0 times infinity below would be NaN.
  if (!std::isfinite(*width) || *width <= 0) return std::unexpected(std::string("bucket() width must be greater than zero"));
  // Floor rounds toward minus infinity, so buckets stay the same size across zero: -3 with width 5
  // gives floor(-0.6) = -1, hence -5, where truncation would give 0. A duration of 30 minutes with
  // width 20 gives 1 * 20 = 20, as a number and no longer a duration.
  return FormulaValue::number(std::floor(*value / *width) * *width);
}

// Returns the first argument that is not Null by moving it out of args, so that argument is used
// up by the call.
ValueResult coalesce(std::string_view, Args args, FormulaEnv&) {
  for (FormulaValue& v : args) {
    // Only Null is skipped. An empty text, 0, false, an empty series and a JSON null all count as
    // values and end the search.
    if (!v.is_null()) return std::move(v);
  }
  return FormulaValue::null();
}

// ---- Rows

constexpr std::string_view kSeries[] = {"series"};
// These names are also written in the checks above ("threshold", "p", "window" and so on), where
// they appear in error messages, so a rename has to be made in both places.
constexpr std::string_view kSeriesThreshold[] = {"series", "threshold"};
constexpr std::string_view kSeriesP[] = {"series", "p"};
// The order matters to slope(), intercept() and r2(), which fit y over x; relate() passes the
// arguments on in this order.
constexpr std::string_view kXY[] = {"x", "y"};
constexpr std::string_view kSeriesWindow[] = {"series", "window"};
constexpr std::string_view kSeriesOffset[] = {"series", "offset"};
constexpr std::string_view kValueWidth[] = {"value", "width"};
// Belongs to coalesce, which needs one argument and takes further ones, matching min_args = 1 and
// the absent max_args in its row.
constexpr std::string_view kSeriesValueMore[] = {"value", "more?"};

// Ties each language name to its function. The functions index args without testing its size, so
// min_args must cover every index used: 2 for anything that reads args[1]. Messages built from the
// name argument follow a rename, but percentile(), lag() and bucket() also spell their names out
// in fixed messages. Instantiations of one template differ only in the template argument, so that
// argument has to agree with the row's name and description.
constexpr FormulaFunction kSeriesFunctions[] = {
    {.name = "seriesCount",
     .category = "Series",
     .params = kSeries,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "How many samples of a series hold a number; gaps are not counted, and a missing series counts as 0",
     .example = "seriesCount(prop(\"Heart rate\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&series_count}},
    {.name = "seriesAvg",
     .category = "Series",
     .params = kSeries,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "The mean of the numbers in a series, ignoring gaps; empty when it holds none",
     .example = "seriesAvg(prop(\"Heart rate\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&series_reduce<Reduce::Avg>}},
    {.name = "seriesMin",
     .category = "Series",
     .params = kSeries,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "The lowest number in a series, ignoring gaps; empty when it holds none",
     .example = "seriesMin(prop(\"Heart rate\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&series_reduce<Reduce::Min>}},
    {.name = "seriesMax",
     .category = "Series",
     .params = kSeries,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "The highest number in a series, ignoring gaps; empty when it holds none",
     .example = "seriesMax(prop(\"Heart rate\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&series_reduce<Reduce::Max>}},
    {.name = "seriesFractionBelow",
     .category = "Series",
     .params = kSeriesThreshold,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "The share (0 to 1) of a series' numbers that lie strictly below a threshold",
     .example = "seriesFractionBelow(prop(\"Glucose\"), 70)",
     .min_args = 2,
     .max_args = 2,
     .implementation = EagerImpl{&series_fraction<true>}},
    {.name = "seriesFractionAbove",
     .category = "Series",
     .params = kSeriesThreshold,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "The share (0 to 1) of a series' numbers that lie strictly above a threshold",
     .example = "seriesFractionAbove(prop(\"Glucose\"), 180)",
     .min_args = 2,
     .max_args = 2,
     .implementation = EagerImpl{&series_fraction<false>}},
    {.name = "median",
     .category = "Descriptive",
     .params = kSeries,
     .returns = "number",
     .contexts = kColumnOnly,
     .description = "The middle value of a column, ignoring gaps; the mean of the two middle values for an even count",
     .example = "median(prop(\"Sleep hours\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&describe<&stat_median>}},
    {.name = "mode",
     .category = "Descriptive",
     .params = kSeries,
     .returns = "number",
     .contexts = kColumnOnly,
     .description = "The most common value in a column, ignoring gaps; ties resolve to the lowest tied value",
     .example = "mode(prop(\"Wake hour\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&describe<&stat_mode>}},
    {.name = "stddev",
     .category = "Descriptive",
     .params = kSeries,
     .returns = "number",
     .contexts = kColumnOnly,
     .description = "The sample standard deviation of a column, ignoring gaps; empty below two numbers",
     .example = "stddev(prop(\"Weight\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&describe<&stat_std_dev>}},
    {.name = "variance",
     .category = "Descriptive",
     .params = kSeries,
     .returns = "number",
     .contexts = kColumnOnly,
     .description = "The sample variance of a column (divided by n-1), ignoring gaps; empty below two numbers",
     .example = "variance(prop(\"Weight\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&describe<&stat_variance>}},
    {.name = "percentile",
     .category = "Descriptive",
     .params = kSeriesP,
     .returns = "number",
     .contexts = kColumnOnly,
     .description = "The value below which p percent (0 to 100) of a column's numbers lie, ignoring gaps",
     .example = "percentile(prop(\"Resting heart rate\"), 90)",
     .min_args = 2,
     .max_args = 2,
     .implementation = EagerImpl{&percentile}},
    {.name = "corr",
     .category = "Relational",
     .params = kXY,
     .returns = "number",
     .contexts = kColumnOnly,
     .description = "The Pearson correlation (-1 to 1) of two columns over the rows where both hold a number",
     .example = "corr(prop(\"Sleep hours\"), prop(\"Mood\"))",
     .min_args = 2,
     .max_args = 2,
     .implementation = EagerImpl{&relate<&stat_corr>}},
    {.name = "slope",
     .category = "Relational",
     .params = kXY,
     .returns = "number",
     .contexts = kColumnOnly,
     .description = "The slope of the least-squares line of y over x, over the rows where both hold a number",
     .example = "slope(prop(\"Calories\"), prop(\"Weight\"))",
     .min_args = 2,
     .max_args = 2,
     .implementation = EagerImpl{&relate<&stat_slope>}},
    {.name = "intercept",
     .category = "Relational",
     .params = kXY,
     .returns = "number",
     .contexts = kColumnOnly,
     .description = "Where the least-squares line of y over x crosses x = 0, over the rows where both hold a number",
     .example = "intercept(prop(\"Calories\"), prop(\"Weight\"))",
     .min_args = 2,
     .max_args = 2,
     .implementation = EagerImpl{&relate<&stat_intercept>}},
    {.name = "r2",
     .category = "Relational",
     .params = kXY,
     .returns = "number",
     .contexts = kColumnOnly,
     .description = "How well the least-squares line of y over x fits (the coefficient of determination)",
     .example = "r2(prop(\"Calories\"), prop(\"Weight\"))",
     .min_args = 2,
     .max_args = 2,
     .implementation = EagerImpl{&relate<&stat_r2>}},
    {.name = "zscore",
     .category = "Relational",
     .params = kSeries,
     .returns = "series",
     .contexts = kColumnOnly,
     .description = "Each number of a column as its distance from the mean in standard deviations; gaps stay empty",
     .example = "zscore(prop(\"Steps\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&reshape<&stat_zscore>}},
    {.name = "rollingAvg",
     .category = "Sequence",
     .params = kSeriesWindow,
     .returns = "series",
     .contexts = kColumnOnly,
     .description = "A trailing moving average over the last n rows; the first n-1 rows are empty, never a part-window",
     .example = "rollingAvg(prop(\"Weight\"), 7)",
     .min_args = 2,
     .max_args = 2,
     .implementation = EagerImpl{&rolling<true>}},
    {.name = "rollingSum",
     .category = "Sequence",
     .params = kSeriesWindow,
     .returns = "series",
     .contexts = kColumnOnly,
     .description = "A trailing moving sum over the last n rows; the first n-1 rows are empty, never a part-window",
     .example = "rollingSum(prop(\"Steps\"), 7)",
     .min_args = 2,
     .max_args = 2,
     .implementation = EagerImpl{&rolling<false>}},
    {.name = "lag",
     .category = "Sequence",
     .params = kSeriesOffset,
     .returns = "series",
     .contexts = kColumnOnly,
     .description = "The column shifted down by n rows, so each row holds the value from n rows before; the first n rows are empty",
     .example = "lag(prop(\"Weight\"), 1)",
     .min_args = 2,
     .max_args = 2,
     .implementation = EagerImpl{&lag}},
    {.name = "delta",
     .category = "Sequence",
     .params = kSeries,
     .returns = "series",
     .contexts = kColumnOnly,
     .description = "The change from the previous row; empty where either row has no number",
     .example = "delta(prop(\"Weight\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&sequence<&stat_delta>}},
    {.name = "cumsum",
     .category = "Sequence",
     .params = kSeries,
     .returns = "series",
     .contexts = kColumnOnly,
     .description = "The running total of a column, carried across gaps",
     .example = "cumsum(prop(\"Distance\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&sequence<&stat_cumsum>}},
    {.name = "streak",
     .category = "Sequence",
     .params = kSeries,
     .returns = "number",
     .contexts = kColumnOnly,
     .description = "How many rows in a row are non-zero at the end of a column; gaps and zeros break a streak",
     .example = "streak(prop(\"Meditated\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&runs<&stat_streak>}},
    {.name = "longestStreak",
     .category = "Sequence",
     .params = kSeries,
     .returns = "number",
     .contexts = kColumnOnly,
     .description = "The longest run of consecutive non-zero rows anywhere in a column",
     .example = "longestStreak(prop(\"Meditated\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&runs<&stat_longest_streak>}},
    {.name = "longestGap",
     .category = "Sequence",
     .params = kSeries,
     .returns = "number",
     .contexts = kColumnOnly,
     .description = "The longest run of consecutive rows that are empty or zero anywhere in a column",
     .example = "longestGap(prop(\"Meditated\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&runs<&stat_longest_gap>}},
    {.name = "normalize",
     .category = "Shaping",
     .params = kSeries,
     .returns = "series",
     .contexts = kColumnOnly,
     .description = "A column scaled to 0..1 between its lowest and highest number; gaps stay empty",
     .example = "normalize(prop(\"Weight\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&reshape<&stat_normalize>}},
    {.name = "bucket",
     .category = "Shaping",
     .params = kValueWidth,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "Rounds a number (or a duration, in minutes) down to a multiple of the width",
     .example = "bucket(prop(\"Weight\"), 5)",
     .min_args = 2,
     .max_args = 2,
     .implementation = EagerImpl{&bucket}},
    {.name = "coalesce",
     .category = "Shaping",
     .params = kSeriesValueMore,
     .returns = "any",
     .contexts = kEntryAndColumn,
     .description = "The first of its arguments that is not empty, or empty when they all are",
     .example = "coalesce(prop(\"Notes\"), \"No notes\")",
     .min_args = 1,
     .implementation = EagerImpl{&coalesce}},
};

}  // namespace

// A view of the constant table, which lives as long as the program, so callers may keep the span.
std::span<const FormulaFunction> series_functions() { return kSeriesFunctions; }

}  // namespace tw::pure
