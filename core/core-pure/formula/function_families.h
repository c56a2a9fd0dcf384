// The families of built-in functions. Each family keeps its rows (FormulaFunction, registry.h)
// in its own file as static data and hands them to the registry through one function here. A
// family lists its rows in any order: the registry puts all rows in the language's fixed order
// (builtin_function_order). A name outside that order, or one given twice, is a mistake that
// the registry's tests catch.
#pragma once

#include <span>

#include "core/core-pure/formula/registry.h"

namespace tw::pure {

// if, empty, round, floor, ceil, abs, clamp, pct, pctChange, ratio, concat, length.
// functions_logic_math_text.cpp
std::span<const FormulaFunction> logic_math_text_functions();

// What round(value, digits) gives for a number: `value` rounded to a multiple of 1 / factor
// (factor 10^digits, or 1 without digits), exact halves toward positive infinity.
double round_scaled(double value, double factor);

// dateBetween, now, today, isoWeek, dayOfYear, weekday, formatDate, dateAdd.
// functions_dates.cpp
std::span<const FormulaFunction> date_time_functions();

// seriesCount, seriesAvg, seriesMin, seriesMax, seriesFractionBelow, seriesFractionAbove,
// median, mode, stddev, variance, percentile, corr, slope, intercept, r2, zscore, rollingAvg,
// rollingSum, lag, delta, cumsum, streak, longestStreak, longestGap, normalize, bucket,
// coalesce. functions_series.cpp
std::span<const FormulaFunction> series_functions();

// children, sum, average, mean, avg, count, first, last, min, max, distance, duration.
// functions_columns.cpp
std::span<const FormulaFunction> column_functions();

}  // namespace tw::pure
