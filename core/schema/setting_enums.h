// The closed enumerations that both the engine's stored settings and the pure computations read:
// property kinds, how a property's value is shown, formula outputs, date time modes, filter
// operators, sort directions and the calculations under a view's column. They live at the bottom
// of the tree so that one definition serves every library. Like every enumeration of the data
// model they travel as their exact wire names (given beside each value), in this declaration
// order; the wire names themselves are read and written by the libraries that use them.
#pragma once

#include <cstdint>

namespace tw::schema {

// The kind of a property.
enum class PropertyKind : uint8_t {
  Text,       // "text"
  Document,   // "document"
  Grid,       // "grid"
  Number,     // "number"
  Checkbox,   // "checkbox"
  Date,       // "date"
  Tags,       // "tags"
  Relation,   // "relation"
  Media,      // "media"
  Json,       // "json"
  Stopwatch,  // "stopwatch"
  Scaler,     // "scaler"
  Formula,    // "formula"
  Children    // "children"
};

// The result kind of a formula property.
enum class FormulaOutput : uint8_t { Number, Text, Duration, Date, Checkbox };

// Whether a date property takes a time of day.
enum class TimeMode : uint8_t { None, Optional, Required };

// How a property's value is shown.
enum class Format : uint8_t {
  Plain,
  Url,
  Email,
  Phone,
  Color,
  Rating,
  Percent,
  Currency,
  Duration,
  Progress,
  Map,
  Line,
  Timeline
};

// A view filter's operator.
enum class FilterOp : uint8_t {
  Eq,           // "eq"
  Neq,          // "neq"
  Contains,     // "contains"
  NotContains,  // "notContains"
  StartsWith,   // "startsWith"
  EndsWith,     // "endsWith"
  Empty,        // "empty"
  NotEmpty,     // "notEmpty"
  Gt,           // "gt"
  Gte,          // "gte"
  Lt,           // "lt"
  Lte,          // "lte"
  Before,       // "before"
  After,        // "after"
  Between,      // "between"
  AnyOf,        // "anyOf"
  NoneOf,       // "noneOf"
  AllOf,        // "allOf"
  And,          // "and"
  Or,           // "or"
};

// A view sort's direction: "asc", "desc".
enum class SortDir : uint8_t { Asc, Desc };

// The calculation shown under a view's column.
enum class ViewCalc : uint8_t {
  CountAll,          // "countAll"
  CountValues,       // "countValues"
  CountEmpty,        // "countEmpty"
  CountUnique,       // "countUnique"
  PercentEmpty,      // "percentEmpty"
  PercentNotEmpty,   // "percentNotEmpty"
  Sum,               // "sum"
  Average,           // "average"
  Median,            // "median"
  Min,               // "min"
  Max,               // "max"
  Range,             // "range"
  Earliest,          // "earliest"
  Latest,            // "latest"
  DateRange,         // "dateRange"
  Checked,           // "checked"
  Unchecked,         // "unchecked"
  PercentChecked,    // "percentChecked"
  PercentUnchecked,  // "percentUnchecked"
};

}  // namespace tw::schema
