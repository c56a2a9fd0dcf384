// Small helpers that turn values read from a front matter into texts, lists and plain copies.
#include <cmath>

#include "core/folder/format/front_matter.h"

namespace tw::folder {

// Gives no text for null, lists and maps, so a caller can tell "no text" from an empty one.
std::optional<std::string> yaml_scalar_to_text(const json::Value& value) {
  if (value.is_bool()) return std::string(value.as_bool() ? "true" : "false");
  // Uses the writer's own spelling, so 3.0 gives "3"; a number that is not finite gives the text
  // "null", not an empty result.
  if (value.is_number()) return number_text(value.as_number());
  if (value.is_string()) return value.as_string();
  return std::nullopt;
}

json::Array value_as_list(const json::Value& value) {
  if (value.is_null()) return {};
  if (value.is_array()) return value.as_array();
  return json::Array{value};
}

// Copies a value with each number as a float, the form the reader gives, at any depth. Integers
// beyond 2^53 may lose their last digits, and infinity or NaN becomes null.
json::Value json_value_copy(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::UInt:
    case json::Value::Kind::Int:
    case json::Value::Kind::Float: {
      const double number = value.as_number();
      return std::isfinite(number) ? json::Value(number) : json::Value();
    }
    case json::Value::Kind::Array: {
      json::Array items;
      items.reserve(value.as_array().size());
      for (const json::Value& item : value.as_array()) items.push_back(json_value_copy(item));
      return json::Value(std::move(items));
    }
    case json::Value::Kind::Object: {
      json::Object members;
      members.reserve(value.as_object().size());
      for (const auto& [key, member] : value.as_object()) members.emplace_back(key, json_value_copy(member));
      return json::Value(std::move(members));
    }
    case json::Value::Kind::Raw: {
      // Expanded on a copy, as the argument is const, then copied again so that numbers inside it
      // become floats too.
      json::Value expanded = value;
      json::expand_raw(expanded);
      return json_value_copy(expanded);
    }
    default:
      return value;
  }
}

std::optional<std::pair<std::string, json::Value>> object_by_id(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  const json::Value* id = value.find("id");
  // An empty id still counts; only a missing one or one that is not a text is refused.
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return std::pair<std::string, json::Value>(id->as_string(), json_value_copy(value));
}

}  // namespace tw::folder
