// The children value of the formula language and its reductions.
//
// children("Exercises") gives the direct sub-entries of an entry that lie in one collection,
// with the stored values of that collection's properties as columns. A formula cannot show or
// compare it; sum, average, min, max, count, first and last reduce one named column of it to a
// number. The table is built once per children() call, shared by reference counting within one
// evaluation, and never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/formula/formula_value.h"
#include "core/core-pure/read_records.h"

namespace tw::pure {

// One property of the child collection: one stored value per kept sub-entry, in sub-entry
// order; nothing where the sub-entry has no value row for the property.
struct ChildrenColumn {
  std::string name;
  std::string id;
  PropertyKind kind = PropertyKind::Text;
  std::vector<std::optional<ValueData>> values;
};

// The kept sub-entries (by id, in the read side's order) and the columns in property order.
struct ChildrenTable {
  std::vector<std::string> entry_ids;
  std::vector<ChildrenColumn> columns;

  std::size_t size() const { return entry_ids.size(); }
};

// The reduction asked for; the codes are fixed.
enum class ReduceOp : uint8_t { Sum = 0, Average = 1, Min = 2, Max = 3, Count = 4, First = 5, Last = 6 };

// A number, nothing (no number to reduce), or the failure message.
using ReduceResult = std::expected<std::optional<double>, std::string>;

// Reduces the column that `property` names ("@id" by id; otherwise by exact name, then by id).
// Count counts the kept sub-entries and ignores the property. Sum and Average also read a
// checkbox column (the checked count, the checked share); otherwise only number and scaler
// columns reduce. Failures: the unknown-property message with its suggestion, "Property '{}' is
// ambiguous", "Property '{}' must be a Number{}".
ReduceResult reduce_children(const ChildrenTable& children, ReduceOp op, std::optional<std::string_view> property);

// The numbers added left to right from -0.0 and divided by their count; a total that overflows
// although every number is finite is averaged term by term, so the mean stays finite.
double mean_of(const std::vector<double>& numbers);

// Sum, Average, Min, Max, First or Last of a non-empty list of finite numbers; Count gives how
// many there are.
double reduce_numbers(ReduceOp op, const std::vector<double>& numbers);

}  // namespace tw::pure
