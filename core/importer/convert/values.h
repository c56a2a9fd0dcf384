// One v1 "entry_values" row as the commands that carry its value in the current model: a
// setValue for plain kinds, addMember for tags and files, an editDocument replacing the
// Markdown for documents. The row's fate (converted with a note saying where the value went,
// or dropped with a reason) is returned for the caller to record; nothing here fails on v1 data.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/importer/convert/conversion_state.h"
#include "core/json/value.h"
#include "core/tarnwick-core/model/enums.h"

namespace tw::importer {

// Converts the row of `entry_id` for `property` (its id is the v2 property id, its kind text
// the v1 data type) whose v2 kind is `kind`. Appends to the Values slot and counts notes.
RowFate convert_entry_value(ConversionStep step, std::string_view entry_id, const V1PropertySetting& property,
                            core::PropertyKind kind, const json::Value& row);

// The file references of a v1 files value: a JSON array's texts and the "url" texts of its
// objects (blank ones skipped), else the one trimmed text; nothing for an absent or blank text.
std::vector<std::string> read_file_reference_list(std::optional<std::string_view> text);

// Each object with camel-case keys and v1 time texts as milliseconds; anything else becomes
// an empty object.
json::Array convert_stopwatch_intervals(const json::Array& intervals);

// Whether a v1 value carries something: anything but null and an empty text, list or object.
bool v1_value_has_content(const json::Value& value);

// The shortest decimal text that reads back as the same double, never with an exponent, whole
// numbers without a point; "NaN", "inf" and "-inf" for the values that are not finite.
std::string v1_number_text(double value);

}  // namespace tw::importer
