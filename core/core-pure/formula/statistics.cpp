/*
 * Computes statistics over lists of numbers and over columns that may have gaps. Columns are
 * filtered by is_number, row by row or through column_numbers and stat_pairs, so the list
 * functions can expect finite input. Slope, intercept and fit quality all start from the same
 * pairs and the same least-squares sums, while correlation works from means and deviations. Sums
 * and deviations may overflow on the way; the single-value statistics built on them pass their
 * result through `finite`, which turns infinity and NaN into no result.
 */
#include "core/core-pure/formula/statistics.h"

#include <algorithm>
#include <cmath>

namespace tw::pure {
namespace {

std::optional<double> finite(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

bool is_number(const SeriesCell& c) { return c.has_value() && std::isfinite(*c); }

// A cell that counts as true for the run operations: a finite number other than zero.
bool is_true(const SeriesCell& c) { return is_number(c) && *c != 0; }

// The running total of step-by-step additions from -0.0 (so that an all-negative-zero list
// keeps its sign).
double running_sum(const NumberList& numbers) {
  // Starting from +0.0 would lose that sign, because 0.0 + -0.0 is +0.0.
  double total = -0.0;
  for (double x : numbers) total += x;
  return total;
}

// Both lists must have the same length, as stat_pairs provides: ys is read at each index of xs.
LeastSquares least_squares(const NumberList& xs, const NumberList& ys) {
  LeastSquares ls;
  for (size_t i = 0; i < xs.size(); ++i) ls.add(xs[i], ys[i]);
  return ls;
}

// Sample standard deviation around `mean`: nothing when it or its square is not finite.
std::optional<double> deviation(const NumberList& v, double mean) {
  // Needs at least two numbers, because the divisor is size - 1; stat_corr checks this before it
  // calls.
  double ss = 0;
  for (double x : v) ss += (x - mean) * (x - mean);
  const double variance = ss / static_cast<double>(v.size() - 1);
  if (!std::isfinite(variance)) return std::nullopt;
  return finite(std::sqrt(variance));
}

}  // namespace

NumberList column_numbers(const Column& column) {
  NumberList out;
  out.reserve(column.size());
  for (const SeriesCell& c : column) {
    if (is_number(c)) out.push_back(*c);
  }
  return out;
}

std::optional<double> stat_sum(const NumberList& numbers) {
  // An empty list gives nothing; without this check the result would be the starting -0.0.
  if (numbers.empty()) return std::nullopt;
  return finite(running_sum(numbers));
}

std::optional<double> stat_mean(const NumberList& numbers) {
  if (numbers.empty()) return std::nullopt;
  // The sum is formed before the division, so if it overflows there is no mean, even where the
  // mean itself would fit: 1e308 and 1e308 give nothing.
  return finite(running_sum(numbers) / static_cast<double>(numbers.size()));
}

NumberList sorted_numbers(const NumberList& numbers) {
  NumberList v = numbers;
  // Short lists use an insertion sort. It moves an element only past strictly greater ones, so
  // equal numbers keep their order, as they do with stable_sort. The input must hold no NaN, which
  // has no place in this ordering.
  if (v.size() <= 20) {
    for (size_t i = 1; i < v.size(); ++i) {
      const double x = v[i];
      size_t j = i;
      for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
      v[j] = x;
    }
  } else {
    std::stable_sort(v.begin(), v.end());
  }
  return v;
}

double stat_percentile(const NumberList& v, double p) {
  const size_t n = v.size();
  if (n == 0) return std::nan("");
  if (!(p < 1)) return v[n - 1];  // p = 1 (and, defensively, above or NaN)
  if (!(p > 0)) return v[0];
  const double h = p * static_cast<double>(n);
  const double whole = std::floor(h);
  // A fractional rank rounds up: for p = 0.25 and 5 numbers h is 1.25, the rank is 2 and v[1] is
  // returned. For p = 0.5 and 5 numbers h is 2.5, which picks v[2], the middle one.
  if (h != whole) {
    const size_t rank = std::clamp<size_t>(static_cast<size_t>(std::ceil(h)), 1, n);
    return v[rank - 1];
  }
  // A product that rounds up to n is the last element (there is no element after it).
  const size_t k = static_cast<size_t>(whole);
  if (k >= n) return v[n - 1];
  // k is a 1-based rank, so v[k] is the element after the k-th. With 4 numbers and p = 0.5, k is 2
  // and the result is the mean of v[1] and v[2].
  if (n % 2 == 0) return (v[std::max<size_t>(k, 1) - 1] + v[k]) * 0.5;
  return v[k];
}

std::optional<double> stat_median(const NumberList& numbers) {
  if (numbers.empty()) return std::nullopt;
  return finite(stat_percentile(sorted_numbers(numbers), 0.5));
}

std::optional<double> stat_mode(const NumberList& numbers) {
  if (numbers.empty()) return std::nullopt;
  const NumberList v = sorted_numbers(numbers);
  double best = v[0];
  size_t best_len = 0;
  // Sorting has put equal numbers side by side, so each pass measures one run and jumps to the
  // next. Only a strictly longer run replaces the best: 3, 1, 3, 1 sorts to 1, 1, 3, 3 and gives
  // 1.
  for (size_t i = 0; i < v.size();) {
    size_t j = i + 1;
    while (j < v.size() && v[j] == v[i]) ++j;
    if (j - i > best_len) {
      best_len = j - i;
      best = v[i];
    }
    i = j;
  }
  return finite(best);
}

std::optional<double> stat_variance(const NumberList& numbers) {
  if (numbers.size() < 2) return std::nullopt;
  const double n = static_cast<double>(numbers.size());
  const double mean = running_sum(numbers) / n;
  double ss = 0;
  for (double x : numbers) ss += (x - mean) * (x - mean);
  // For 2, 4, 6 the mean is 4, the squares add up to 8 and the variance is 8 / 2 = 4. If the mean
  // overflowed, the squares are not finite either, and the result is nothing.
  return finite(ss / (n - 1));
}

std::optional<double> stat_std_dev(const NumberList& numbers) {
  const std::optional<double> variance = stat_variance(numbers);
  if (!variance) return std::nullopt;
  return finite(std::sqrt(*variance));
}

std::pair<NumberList, NumberList> stat_pairs(const Column& x, const Column& y) {
  std::pair<NumberList, NumberList> out;
  const size_t common = std::min(x.size(), y.size());  // rows beyond it lack one of the cells
  // A row is kept or dropped as a whole, so the same index in both lists refers to the same row.
  for (size_t i = 0; i < common; ++i) {
    if (is_number(x[i]) && is_number(y[i])) {
      out.first.push_back(*x[i]);
      out.second.push_back(*y[i]);
    }
  }
  return out;
}

std::optional<double> stat_slope(const Column& x, const Column& y) {
  const auto [xs, ys] = stat_pairs(x, y);
  if (xs.size() < 2) return std::nullopt;
  // If the x values do not vary there is no slope: for 2 and 2 the denominator is 2 * 8 - 4 * 4 =
  // 0, and the division gives infinity or NaN, which `finite` drops.
  return finite(least_squares(xs, ys).slope());
}

std::optional<double> stat_intercept(const Column& x, const Column& y) {
  const auto [xs, ys] = stat_pairs(x, y);
  if (xs.size() < 2) return std::nullopt;
  const LeastSquares ls = least_squares(xs, ys);
  const double slope = ls.slope();
  if (!std::isfinite(slope)) return std::nullopt;
  return finite(ls.intercept(slope));
}

std::optional<double> stat_r2(const Column& x, const Column& y) {
  const auto [xs, ys] = stat_pairs(x, y);
  if (xs.size() < 2) return std::nullopt;
  const LeastSquares ls = least_squares(xs, ys);
  const double slope = ls.slope();
  const double intercept = ls.intercept(slope);
  const double mean_y = ls.sy / ls.n;
  double ss_tot = 0, ss_res = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    ss_tot += (ys[i] - mean_y) * (ys[i] - mean_y);
    const double e = ys[i] - (intercept + slope * xs[i]);
    ss_res += e * e;
  }
  // When ss_tot is 0, as for y values 3 and 3, the division gives infinity or NaN and there is no
  // result. A slope that is not finite ends the same way, since it carries through into ss_res.
  return finite(1 - ss_res / ss_tot);
}

std::optional<double> stat_corr(const Column& x, const Column& y) {
  const auto [xs, ys] = stat_pairs(x, y);
  if (xs.size() < 2) return std::nullopt;
  const double n = static_cast<double>(xs.size());
  double sum_x = 0, sum_y = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    sum_x += xs[i];
    sum_y += ys[i];
  }
  const double mean_x = sum_x / n, mean_y = sum_y / n;
  double cov = 0;
  for (size_t i = 0; i < xs.size(); ++i) cov += (ys[i] - mean_y) * (xs[i] - mean_x);
  const std::optional<double> sx = deviation(xs, mean_x);
  const std::optional<double> sy = deviation(ys, mean_y);
  if (!sx || !sy) return std::nullopt;
  // A column with zero deviation leads to a division by zero and so to no result. Dividing by the
  // deviations in turn avoids forming their product, which could overflow or underflow.
  return finite(cov / (n - 1) / *sx / *sy);
}

std::optional<Column> stat_zscore(const Column& column) {
  const NumberList nums = column_numbers(column);
  if (nums.empty()) return std::nullopt;
  double mean = running_sum(nums) / static_cast<double>(nums.size());
  if (!std::isfinite(mean)) mean = 0;
  const std::optional<double> sd = stat_std_dev(nums);
  // False for a single number, for a deviation of exactly 0 and when the variance overflowed;
  // numeric cells then become 0. With scaling, 2, 4, 6 becomes -1, 0, 1.
  const bool scale = sd && *sd != 0;
  // A column created by size starts as all gaps, so rows that the loop does not assign stay gaps.
  // The column functions below rely on this too.
  Column out(column.size());
  for (size_t i = 0; i < column.size(); ++i) {
    if (is_number(column[i])) out[i] = scale ? (*column[i] - mean) / *sd : 0.0;
  }
  return out;
}

std::optional<Column> stat_normalize(const Column& column) {
  const NumberList nums = column_numbers(column);
  if (nums.empty()) return std::nullopt;
  // The iterators may be dereferenced only because an empty list has already returned. For 2, 4, 6
  // the range is 4 and the results are 0, 0.5, 1.
  const auto [lo_it, hi_it] = std::minmax_element(nums.begin(), nums.end());
  const double lo = *lo_it, range = *hi_it - *lo_it;
  Column out(column.size());
  for (size_t i = 0; i < column.size(); ++i) {
    if (is_number(column[i])) out[i] = range != 0 ? (*column[i] - lo) / range : 0.0;
  }
  return out;
}

Column stat_rolling(const Column& column, size_t window, bool average) {
  Column out(column.size());
  // Must come before the loop: with a window of 0, window - 1 would wrap round to a huge index.
  if (window == 0 || window > column.size()) return out;
  // Each window is summed afresh in row order: a sliding total would round differently.
  for (size_t i = window - 1; i < column.size(); ++i) {
    double total = -0.0;
    size_t count = 0;
    // Adding 1 before subtracting keeps the unsigned start from going below zero; the first full
    // window starts at row 0.
    for (size_t r = i + 1 - window; r <= i; ++r) {
      if (is_number(column[r])) {
        total += *column[r];
        ++count;
      }
    }
    if (count == 0) continue;
    // The mean divides by the numbers found, not by the window size: a window of 3 over 1, gap, 3
    // gives the sum 4 and the mean 2.
    const double value = average ? total / static_cast<double>(count) : total;
    if (std::isfinite(value)) out[i] = value;
  }
  return out;
}

Column stat_delta(const Column& column) {
  Column out(column.size());
  // Row 0 has no row before it and stays a gap. A gap is not bridged: 1, gap, 4 gives three gaps.
  for (size_t i = 1; i < column.size(); ++i) {
    if (is_number(column[i]) && is_number(column[i - 1])) out[i] = *column[i] - *column[i - 1];
  }
  return out;
}

Column stat_cumsum(const Column& column) {
  Column out(column.size());
  double total = 0.0;
  for (size_t i = 0; i < column.size(); ++i) {
    if (is_number(column[i])) {
      total += *column[i];
      // Only numeric rows receive the total, so 1, gap, 2 becomes 1, gap, 3.
      out[i] = total;
    }
  }
  return out;
}

std::optional<double> stat_streak(const Column& column) {
  if (column.empty()) return std::nullopt;
  size_t run = 0;
  // Counts backwards from the last row and stops at the first cell that is not true: 1, 0, 1, 1
  // gives 2. Here i is one past the cell being read, so the unsigned index can stop at 0. A false
  // last cell gives 0, which differs from the empty result for an empty column.
  for (size_t i = column.size(); i > 0 && is_true(column[i - 1]); --i) ++run;
  return static_cast<double>(run);
}

std::optional<double> stat_longest_streak(const Column& column) {
  if (column.empty()) return std::nullopt;
  size_t run = 0, best = 0;
  for (const SeriesCell& c : column) {
    run = is_true(c) ? run + 1 : 0;
    // Updated on each row, so a run that reaches the end of the column counts without a further
    // check after the loop.
    best = std::max(best, run);
  }
  return static_cast<double>(best);
}

std::optional<double> stat_longest_gap(const Column& column) {
  if (column.empty()) return std::nullopt;
  size_t run = 0, best = 0;
  for (const SeriesCell& c : column) {
    // The mirror image of the longest streak: a true cell resets the count and any other cell
    // extends it, so 1, gap, 0, 1 gives 2.
    run = is_true(c) ? 0 : run + 1;
    best = std::max(best, run);
  }
  return static_cast<double>(best);
}

}  // namespace tw::pure
