// Turning one stored value of a property kind into the value of another kind, as a kind change
// of a property and a move of entries between collections need it. Pure: nothing here reads or
// writes storage, and nothing fails; a value that has no form in the target kind gives nothing.
//
// The result carries only the one field of the target kind (the value check of the property
// then normalises it); the same kind gives the value unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/model/rows.h"

namespace tw::core {

// `data` of kind `from` in the form of kind `to`, or nothing when it does not convert.
std::optional<ValueData> convert_value(PropertyKind from, PropertyKind to, const ValueData& data);

// The JSON string value holding `text`.
json::Value text_as_json_string(std::string_view text);

// The single conversions, exposed for their own tests.
// Text to number: trimmed, "," read as ".", plain decimal notation with an optional exponent.
std::optional<double> number_from_text(std::string_view text);
// Text to checkbox by the accepted words (case and Latin accents folded).
std::optional<bool> checkbox_from_text(std::string_view text);
// Number to text: whole numbers without a point, others in the shortest plain decimal form.
std::optional<std::string> text_from_number(double num);
// Date to text: the UTC day for an all-day date, else an RFC 3339 instant in UTC ("Z"), with a
// fraction only when the second has one. Nothing outside the supported instants.
std::optional<std::string> text_from_date(int64_t start_ms, bool all_day);

}  // namespace tw::core
