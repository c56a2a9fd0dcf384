/*
 * Turns one column of a children table into a number, nothing or a failure message.
 * reduce_children finds the column, then branches on its kind: a checkbox column is answered by
 * counting, while a number or scaler column has its finite values gathered in sub-entry order for
 * reduce_numbers, which leaves averages to mean_of. That gathering keeps gaps, NaN and infinities
 * away from both helpers.
 */
#include "core/core-pure/children_reductions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/core-pure/formula_references.h"

namespace tw::pure {
ReduceResult reduce_children(const ChildrenTable& children, ReduceOp op, std::optional<std::string_view> property) {
  if (op == ReduceOp::Count) return static_cast<double>(children.size());
  const std::string_view text = property.value_or(std::string_view());

  std::vector<const ChildrenColumn*> matches;
  const bool by_id = text.starts_with('@');
  for (const ChildrenColumn& column : children.columns) {
    if (by_id ? column.id == text.substr(1) : column.name == text) matches.push_back(&column);
  }
  // Names win over ids, because this pass runs only when nothing has matched yet. After a failed
  // "@" look-up the text still carries its "@", so "@Reps" cannot match an id "Reps" here.
  if (matches.empty()) {
    for (const ChildrenColumn& column : children.columns) {
      if (column.id == text) matches.push_back(&column);
    }
  }
  if (matches.empty()) {
    std::vector<std::string> names;
    names.reserve(children.columns.size());
    for (const ChildrenColumn& column : children.columns) names.push_back(column.name);
    return std::unexpected(unknown_name_message("property", text, names));
  }
  if (matches.size() > 1) return std::unexpected(fmt::format("Property '{}' is ambiguous", text));

  const ChildrenColumn& column = *matches.front();
  const bool sum_or_average = op == ReduceOp::Sum || op == ReduceOp::Average;
  if (column.kind == PropertyKind::Checkbox && sum_or_average) {
    // A missing value counts as unchecked but stays in the divisor: true, none, false, true gives
    // 2 checked and a share of 2 / 4 = 0.5.
    size_t checked = 0;
    for (const auto& value : column.values) {
      if (value && value->boolean == true) ++checked;
    }
    if (op == ReduceOp::Sum) return static_cast<double>(checked);
    if (children.size() == 0) return std::nullopt;
    return static_cast<double>(checked) / static_cast<double>(children.size());
  }
  if (column.kind != PropertyKind::Number && column.kind != PropertyKind::Scaler) {
    return std::unexpected(
        fmt::format("Property '{}' must be a Number{}", text, sum_or_average ? " or a Checkbox" : ""));
  }

  std::vector<double> numbers;
  for (const auto& value : column.values) {
    if (value && value->num && std::isfinite(*value->num)) numbers.push_back(*value->num);
  }
  // reduce_numbers dereferences the first, last or smallest element unchecked, so an empty list
  // must stop here.
  if (numbers.empty()) return std::nullopt;
  if (op == ReduceOp::Count) return static_cast<double>(children.size());
  return reduce_numbers(op, numbers);
}

double mean_of(const std::vector<double>& numbers) {
  const double n = static_cast<double>(numbers.size());
  double total = -0.0;
  for (double x : numbers) total += x;
  if (std::isfinite(total / n)) return total / n;
  // Dividing before adding avoids the overflow: 1e308 twice becomes 5e307 + 5e307 = 1e308.
  double scaled = -0.0;
  for (double x : numbers) scaled += x / n;
  return scaled;
}

double reduce_numbers(ReduceOp op, const std::vector<double>& numbers) {
  switch (op) {
    case ReduceOp::Sum: {
      double total = -0.0;
      for (double x : numbers) total += x;
      return total;
    }
    case ReduceOp::Average: return mean_of(numbers);
    case ReduceOp::Min: return *std::min_element(numbers.begin(), numbers.end());
    case ReduceOp::Max: return *std::max_element(numbers.begin(), numbers.end());
    case ReduceOp::First: return numbers.front();
    case ReduceOp::Last: return numbers.back();
    case ReduceOp::Count: break;
  }
  return static_cast<double>(numbers.size());
}

}  // namespace tw::pure
