// The builders of the tools' input schemas: small JSON Schema objects that AI agents read before
// they call a tool and that the argument check reads on every call. Three shared shapes (where,
// sort, values) carry fixed descriptions that state the rules their readers enforce.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.h"

namespace tw::tools {

using SchemaProperty = std::pair<std::string, json::Value>;

// {type: "object", properties, required, additionalProperties: false}; a later pair of the same
// name replaces an earlier one; required names are written as given.
json::Value object_schema(std::vector<SchemaProperty> properties, std::vector<std::string> required);
json::Value string_schema(std::string_view description);
// An optional text that null clears.
json::Value nullable_string_schema(std::string_view description);
json::Value enum_schema(std::initializer_list<std::string_view> words, std::string_view description);
json::Value enum_schema(const std::vector<std::string>& words, std::string_view description);
// An integer from 1 to `maximum`; the default lives only in the description.
json::Value limit_schema(uint32_t fallback, uint32_t maximum);
json::Value bool_schema(std::string_view description);
json::Value integer_schema(std::string_view description);
// A list of texts, or one text.
json::Value string_list_schema(std::string_view description);
// The date arguments of the entry-writing tools: a text, a whole number or null.
json::Value date_arg_schema(std::string_view description);
json::Value sort_arg_schema();
json::Value where_arg_schema();
json::Value values_arg_schema();

}  // namespace tw::tools
