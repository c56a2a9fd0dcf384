// The value check a converted or re-checked value of a property passes before it is stored: the
// parts the property's kind accepts, a finite number, a date the calendar accepts, and the
// stored form of the kind (a date of a property without time of day becomes all-day, a
// stopwatch with intervals gets its total).
//
// It gives the normalised value or the invalid error whose texts the value commands use, so a
// refusal reads the same wherever a value is checked.
#pragma once

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"

namespace tw::core {

Result<ValueData> check_converted_value(const PropertyRow& property, ValueData value);

// The fix text of a value that does not fit a property of `kind`: what that kind takes.
std::string_view kind_value_fix(PropertyKind kind);

// Whether the value has none of its eight parts.
bool value_data_empty(const ValueData& value);

}  // namespace tw::core
