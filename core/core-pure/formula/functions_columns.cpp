// Column reductions, sub-entries and point-list functions of the formula language; the list is in
// function_families.h. Not built yet: the family has no rows, so its names are unknown
// functions until it is.
#include "core/core-pure/formula/function_families.h"

namespace tw::pure {

std::span<const FormulaFunction> column_functions() { return {}; }

}  // namespace tw::pure
