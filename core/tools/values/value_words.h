// The small readers of values and words in tool arguments: relative date words ("@today"),
// entry field words ("title", "created at"), a value taken as a list, a number from a value, the
// one error for a value that does not fit its property, and the `values` argument as pairs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"

namespace tw::tools {

// The canonical relative date word ("today", "thisWeek", ... "dashboardPeriod"): "@" skipped at
// the start, blanks and underscores dropped, case ignored; any other text is refused.
Result<std::string> relative_date_word(std::string_view text);

// "@title", "@date", "@icon", "@parent", "@createdAt", "@updatedAt" or "@collection" for the
// words that name an entry's built-in field; nothing for any other text.
std::optional<std::string> entry_field_key(std::string_view text);

// null gives no items, an array its items, anything else a list of that one value.
json::Array field_value_as_list(const json::Value& value);

// A number, or a text read as one (trimmed, a decimal comma taken as a point).
Result<double> number_from_value(const core::PropertyRow& property, const json::Value& value);

// '"Done" is a checkbox property; it takes true or false, not "y".'
EngineError wrong_value_error(const core::PropertyRow& property, std::string_view what, const json::Value& value);

// The lower-case word of a property kind ("text", "checkbox", ...).
std::string_view kind_word(core::PropertyKind kind);

using ValuePairs = std::vector<std::pair<std::string, json::Value>>;

// The `values` argument: an object's members in key order, or a list of {property, value} items
// (the property under "property", "binding_key", "property_id", "name" or "key"); null gives none.
Result<ValuePairs> read_values_argument(const json::Value& value);

}  // namespace tw::tools
