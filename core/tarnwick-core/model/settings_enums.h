// The closed enumerations that the settings documents carry (views, filters, sorts, property
// configuration, global collections). Like every enumeration of the data model they travel as
// their exact wire names, in this declaration order. Their JSON descriptions are in
// settings_enums_json.h, apart from the model's, so that the settings documents can take them
// without the rest of the model.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json/error.h"

namespace tw::core {

enum class ViewKind : uint8_t { Table, Board, Mosaic, Books, Calendar, Gallery, Feed, List };
// The calculation shown under a view's column.
enum class ViewCalc : uint8_t {
  CountAll,
  CountValues,
  CountEmpty,
  CountUnique,
  PercentEmpty,
  PercentNotEmpty,
  Sum,
  Average,
  Median,
  Min,
  Max,
  Range,
  Earliest,
  Latest,
  DateRange,
  Checked,
  Unchecked,
  PercentChecked,
  PercentUnchecked
};
enum class FilterOp : uint8_t {
  Eq,
  Neq,
  Contains,
  NotContains,
  StartsWith,
  EndsWith,
  Empty,
  NotEmpty,
  Gt,
  Gte,
  Lt,
  Lte,
  Before,
  After,
  Between,
  AnyOf,
  NoneOf,
  AllOf,
  And,
  Or
};
enum class SortDir : uint8_t { Asc, Desc };
enum class PageVisibility : uint8_t { AlwaysShow, HideWhenEmpty, AlwaysHide };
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
// Whether a date property takes a time of day.
enum class TimeMode : uint8_t { None, Optional, Required };
// What a json property records from a device.
enum class RecordFrom : uint8_t { Location, HeartRate, Steps, Altitude };
enum class FormulaOutput : uint8_t { Number, Text, Duration, Date, Checkbox };
// Which collections a global collection shows.
enum class MembersMode : uint8_t { Include, Exclude, All };

std::string_view wire_name(ViewKind v);
std::string_view wire_name(ViewCalc v);
std::string_view wire_name(FilterOp v);
std::string_view wire_name(SortDir v);
std::string_view wire_name(PageVisibility v);
std::string_view wire_name(Format v);
std::string_view wire_name(TimeMode v);
std::string_view wire_name(RecordFrom v);
std::string_view wire_name(FormulaOutput v);
std::string_view wire_name(MembersMode v);

// Declared in enums.h too; defined for these enumerations in settings_enums.cpp.
template <class E>
json::JsonResult<E> enum_from_name(std::string_view name);

}  // namespace tw::core
