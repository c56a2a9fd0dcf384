// The closed enumerations that the settings documents carry (views, filters, sorts, property
// configuration, global collections). Like every enumeration of the data model they travel as
// their exact wire names, in this declaration order; those the pure computations read too are
// defined in core/schema/setting_enums.h. Their JSON descriptions are in
// settings_enums_json.h, apart from the model's, so that the settings documents can take them
// without the rest of the model.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json/error.h"
#include "core/schema/setting_enums.h"

namespace tw::core {

// Shared with the pure computations, which read the same settings.
using schema::FilterOp;
using schema::Format;
using schema::FormulaOutput;
using schema::SortDir;
using schema::TimeMode;
using schema::ViewCalc;

enum class ViewKind : uint8_t { Table, Board, Mosaic, Books, Calendar, Gallery, Feed, List };
enum class PageVisibility : uint8_t { AlwaysShow, HideWhenEmpty, AlwaysHide };
// What a json property records from a device.
enum class RecordFrom : uint8_t { Location, HeartRate, Steps, Altitude };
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
