// Formula properties over columns: a formula that is plain arithmetic on the number and scaler
// values of its own entry (number literals, references, + - * / %, unary minus) is worked out
// for every row of a collection's columns at once, a few passes over flat arrays instead of one
// evaluation of the syntax tree per entry. The numbers are exactly what the formula gives entry
// by entry: the same operations on the same doubles in the same order.
#pragma once

#include <optional>
#include <vector>

#include "core/core-pure/entry_columns.h"
#include "core/core-pure/formula/time_context.h"
#include "core/core-pure/read_records.h"

namespace tw::pure {

// The formula property's cells over the columns' rows as a number column does (the cell's
// finite number, else kNoColumnValue: no value, a failure or a result that is not finite), with
// its references found among `rows.properties` of the property's collection, as the entry path
// finds them. Nothing when the formula is not of that form, its output is not a number or a
// duration, or a property it reads has no number column here; the caller then reads each entry.
std::optional<std::vector<double>> formula_column_numbers(const ReadProperty& formula, const EntryColumns& columns,
                                                          const RowSource& rows, const TimeContext& context);

}  // namespace tw::pure
