// Series statistics: the numeric core shared by the series formula functions, the aggregations
// and trends, and the view footers.
//
// Every operation is a pure function that never fails: a statistic that cannot be computed is
// nothing, and a present result is always finite (stat_percentile excepted: it returns what it
// picks, unchecked). A cell counts as a number only when it is present and finite; NaN and
// infinities are gaps everywhere. Sums add their terms one at a time in row order into a single
// running total: the order is part of the definition, down to the last bits.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "core/core-pure/formula/formula_value.h"

namespace tw::pure {

// A column: one optional float per row (the cells of a series value).
using Column = Series;
// Finite floats in row order.
using NumberList = std::vector<double>;

// The finite numbers of a column, in row order.
NumberList column_numbers(const Column& column);

// Single-list statistics over a number list (hand them column_numbers).
std::optional<double> stat_sum(const NumberList& numbers);
std::optional<double> stat_mean(const NumberList& numbers);
// Ascending; equal numbers (-0 and +0 included) keep their order.
NumberList sorted_numbers(const NumberList& numbers);
// The element at fraction p (0..1) of an ascending, non-empty list: ranks are 1-based, a
// fractional rank rounds up, a whole rank k takes the mean of the k-th and next element for an
// even length and the next element for an odd one. Out-of-range ranks clamp to the ends; an empty
// list gives NaN.
double stat_percentile(const NumberList& ascending, double p);
std::optional<double> stat_median(const NumberList& numbers);
// The value of the longest run of equal numbers; ties go to the lowest value.
std::optional<double> stat_mode(const NumberList& numbers);
// Sample variance and standard deviation (divisor n - 1): nothing below two numbers.
std::optional<double> stat_variance(const NumberList& numbers);
std::optional<double> stat_std_dev(const NumberList& numbers);

// The running sums of a least-squares fit, one pair at a time in row order: what stat_slope
// works out over its pairs, for callers that meet their pairs one by one.
struct LeastSquares {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  void add(double x, double y) {
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  double slope() const { return (n * sxy - sx * sy) / (n * sxx - sx * sx); }
  double intercept(double slope) const { return sy / n - sx * slope / n; }
};

// The rows where both columns hold finite numbers, as two lists of equal length.
std::pair<NumberList, NumberList> stat_pairs(const Column& x, const Column& y);
// Least squares and correlation over those pairs: nothing below two pairs.
std::optional<double> stat_slope(const Column& x, const Column& y);
std::optional<double> stat_intercept(const Column& x, const Column& y);
std::optional<double> stat_r2(const Column& x, const Column& y);
std::optional<double> stat_corr(const Column& x, const Column& y);

// Column operations: the result has the input's length, row for row; rows without a finite
// number become gaps.
// (x - mean) / sample deviation, or 0 when the deviation is missing or zero; nothing when the
// column holds no number.
std::optional<Column> stat_zscore(const Column& column);
// (x - min) / (max - min), or 0 when all numbers are equal; nothing when the column holds none.
std::optional<Column> stat_normalize(const Column& column);
// The sum (or mean) of the finite numbers in the window of `window` rows ending at each row;
// the first window - 1 rows are gaps, as is every window without a number.
Column stat_rolling(const Column& column, size_t window, bool average);
// x[i] - x[i - 1] where both rows hold numbers.
Column stat_delta(const Column& column);
// The running total, carried across gaps (which stay gaps).
Column stat_cumsum(const Column& column);

// Runs of true cells (finite and not zero); nothing for an empty column. The counts are whole
// numbers.
std::optional<double> stat_streak(const Column& column);
std::optional<double> stat_longest_streak(const Column& column);
// The longest run of false cells: gaps, zeros, NaN and infinities.
std::optional<double> stat_longest_gap(const Column& column);

}  // namespace tw::pure
