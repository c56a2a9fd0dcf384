/*
 * Gathers the rows of the function families into one table in the order of kOrder, finds rows by
 * name and words the refusal of a wrong argument count. The table is built on the first call of
 * builtin_functions and shared from then on. It holds pointers to the families' rows, so those
 * must stay in place as long as the table is used.
 */
#include "core/core-pure/formula/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/core-pure/formula/function_families.h"

namespace tw::pure {
namespace {

// The size is written out: one name too many fails to compile, but one too few leaves an empty
// name at the end.
constexpr std::array<std::string_view, 59> kOrder = {
    "if",
    "round",
    "floor",
    "ceil",
    "abs",
    "min",
    "max",
    "clamp",
    "pct",
    "pctChange",
    "ratio",
    "dateBetween",
    "now",
    "today",
    "isoWeek",
    "dayOfYear",
    "weekday",
    "formatDate",
    "dateAdd",
    "empty",
    "concat",
    "length",
    "seriesCount",
    "seriesAvg",
    "seriesMin",
    "seriesMax",
    "seriesFractionBelow",
    "seriesFractionAbove",
    "average",
    "mean",
    "avg",
    "median",
    "mode",
    "stddev",
    "variance",
    "children",
    "first",
    "last",
    "sum",
    "count",
    "distance",
    "duration",
    "percentile",
    "corr",
    "slope",
    "intercept",
    "r2",
    "zscore",
    "rollingAvg",
    "rollingSum",
    "lag",
    "delta",
    "cumsum",
    "streak",
    "longestStreak",
    "longestGap",
    "normalize",
    "bucket",
    "coalesce",
};

// An unknown name gives 59, one past "coalesce" at 58.
size_t order_index(std::string_view name) {
  return static_cast<size_t>(std::find(kOrder.begin(), kOrder.end(), name) - kOrder.begin());
}

FunctionTable build_builtin_table() {
  std::vector<const FormulaFunction*> rows;
  for (auto family : {logic_math_text_functions, date_time_functions, series_functions, column_functions}) {
    for (const FormulaFunction& row : family()) rows.push_back(&row);
  }
  // Names outside the fixed order sort after it, in family order; the tests refuse them.
  std::stable_sort(rows.begin(), rows.end(), [](const FormulaFunction* a, const FormulaFunction* b) {
    return order_index(a->name) < order_index(b->name);
  });
  return FunctionTable(std::move(rows));
}

}  // namespace

const FormulaFunction* FunctionTable::find(std::string_view name) const {
  for (const FormulaFunction* row : rows_) {
    if (row->name == name) return row;
  }
  return nullptr;
}

const FunctionTable& builtin_functions() {
  // Initialised once even when several threads make the first call together.
  static const FunctionTable table = build_builtin_table();
  return table;
}

std::span<const std::string_view> builtin_function_order() { return kOrder; }

std::string arity_message(const FormulaFunction& fn) {
  // Must come first, since the tests below dereference max_args.
  if (!fn.max_args) {
    return fmt::format("{}() requires at least {} argument{}", fn.name, fn.min_args, fn.min_args == 1 ? "" : "s");
  }
  // Tested before the equal bounds, which would otherwise word this as "exactly 0 arguments".
  if (*fn.max_args == 0 && fn.min_args == 0) return fmt::format("{}() takes no arguments", fn.name);
  if (*fn.max_args == fn.min_args) {
    return fmt::format("{}() requires exactly {} argument{}", fn.name, fn.min_args, fn.min_args == 1 ? "" : "s");
  }
  return fmt::format("{}() requires {} or {} arguments", fn.name, fn.min_args, *fn.max_args);
}

}  // namespace tw::pure
