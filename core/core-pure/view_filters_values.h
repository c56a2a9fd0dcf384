// Readers of a filter condition's JSON operand: as a range, a list of texts, a number or a truth.
//
// An absent operand is passed as a null pointer. None of them fails: what cannot be read gives
// nothing (or false), and the condition decides what that means.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json/value.h"

namespace tw::pure {

// The two ends of a range operand; an end is absent when missing or JSON null.
struct RangeBounds {
  std::optional<tw::json::Value> lower;
  std::optional<tw::json::Value> upper;
};

// {"from": lower, "to": upper} or [lower, upper]; any other value is no range at all (which is
// not the same as a range with both ends absent).
std::optional<RangeBounds> filter_range_bounds(const tw::json::Value& value);

// The texts of an operand, in order, none of them empty: a string itself; an array the text of
// each element (strings themselves, other values their compact JSON, nulls skipped); absent or
// null nothing; any other value its compact JSON text.
std::vector<std::string> filter_texts(const tw::json::Value* value);

// A finite JSON number, or a string holding one (white space around allowed); otherwise nothing.
std::optional<double> filter_number(const tw::json::Value* value);

// Absent and null are false; a boolean itself; a number unless 0; a string unless empty or
// "false" in any ASCII case; arrays and objects true.
bool filter_truthy(const tw::json::Value* value);

// The text an operand compares as: empty for absent or null, a string itself, any other value
// its compact JSON text.
std::string filter_text(const tw::json::Value* value);

}  // namespace tw::pure
