// JSON descriptions of the settings documents' enumerations, for the .cpp files (and other
// *_json.h headers) that read or write them.
#pragma once

#include <array>
#include <string_view>

#include "core/json/codec.h"
#include "core/tarnwick-core/model/settings_enums.h"

namespace tw::json {

// The names stand in enumerator order, so an entry's position is its enumerator's value: Mosaic is
// 2 and names[2] is "mosaic". Adding, removing or moving an enumerator needs the same edit here,
// since two swapped entries still compile and give both values the wrong wire name.
template <>
struct Enum<core::ViewKind> {
  // A closed enumeration of the data model: see enums_json.h.
  static constexpr bool index_when_buffered = true;
  // The stated size guards one direction only: a ninth string would not compile, but with just
  // seven the last element would silently be an empty string_view.
  static constexpr std::array<std::string_view, 8> names = {"table",    "board",   "mosaic", "books",
                                                            "calendar", "gallery", "feed",   "list"};
};
template <>
struct Enum<core::ViewCalc> {
  // These enumerators are defined in core/schema/setting_enums.h, so a change there has to be
  // carried into this list at the same position.
  static constexpr std::array<std::string_view, 19> names = {"countAll",
                                                             "countValues",
                                                             "countEmpty",
                                                             "countUnique",
                                                             "percentEmpty",
                                                             "percentNotEmpty",
                                                             "sum",
                                                             "average",
                                                             "median",
                                                             "min",
                                                             "max",
                                                             "range",
                                                             "earliest",
                                                             "latest",
                                                             "dateRange",
                                                             "checked",
                                                             "unchecked",
                                                             "percentChecked",
                                                             "percentUnchecked"};
};
template <>
struct Enum<core::FilterOp> {
  // "and" and "or" share the list with the comparisons, at positions 18 and 19, so code that
  // handles every FilterOp meets both sorts.
  static constexpr std::array<std::string_view, 20> names = {
      "eq", "neq", "contains", "notContains", "startsWith", "endsWith", "empty",  "notEmpty", "gt",  "gte",
      "lt", "lte", "before",   "after",       "between",    "anyOf",    "noneOf", "allOf",    "and", "or"};
};
template <>
struct Enum<core::SortDir> {
  static constexpr std::array<std::string_view, 2> names = {"asc", "desc"};
};
template <>
struct Enum<core::PageVisibility> {
  static constexpr std::array<std::string_view, 3> names = {"alwaysShow", "hideWhenEmpty", "alwaysHide"};
};
template <>
struct Enum<core::Format> {
  // A name has meaning only together with its enumeration: "duration" is entry 8 here and entry 2
  // for FormulaOutput.
  static constexpr std::array<std::string_view, 13> names = {"plain",  "url",     "email",    "phone",    "color",
                                                             "rating", "percent", "currency", "duration", "progress",
                                                             "map",    "line",    "timeline"};
};
template <>
struct Enum<core::TimeMode> {
  // "none" is a mode with a name of its own, so in a document it is distinct from an absent field.
  static constexpr std::array<std::string_view, 3> names = {"none", "optional", "required"};
};
template <>
struct Enum<core::RecordFrom> {
  static constexpr std::array<std::string_view, 4> names = {"location", "heartRate", "steps", "altitude"};
};
template <>
struct Enum<core::FormulaOutput> {
  static constexpr std::array<std::string_view, 5> names = {"number", "text", "duration", "date", "checkbox"};
};
template <>
struct Enum<core::MembersMode> {
  // The order follows MembersMode: Include 0, Exclude 1, All 2. A mode inserted before All would
  // move "all" to position 3.
  static constexpr std::array<std::string_view, 3> names = {"include", "exclude", "all"};
};

}  // namespace tw::json
