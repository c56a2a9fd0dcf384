/*
 * Gives each settings enumeration its wire_name overload and its instance of enum_from_name
 * through one macro, so callers of the header need neither the name tables nor the parsing
 * template.
 */
#include "core/tarnwick-core/model/settings_enums.h"

#include "core/tarnwick-core/model/enum_from_name_json.h"
#include "core/tarnwick-core/model/settings_enums_json.h"

namespace tw::core {

#define TW_SETTINGS_ENUM(E)                                           \
  std::string_view wire_name(E v) { return json::Codec<E>::name(v); } \
  template json::JsonResult<E> enum_from_name<E>(std::string_view name);

// An enumeration left out of this list still compiles for its callers and then fails at link time.
TW_SETTINGS_ENUM(ViewKind)
TW_SETTINGS_ENUM(ViewCalc)
TW_SETTINGS_ENUM(FilterOp)
TW_SETTINGS_ENUM(SortDir)
TW_SETTINGS_ENUM(PageVisibility)
TW_SETTINGS_ENUM(Format)
TW_SETTINGS_ENUM(TimeMode)
TW_SETTINGS_ENUM(RecordFrom)
TW_SETTINGS_ENUM(FormulaOutput)
TW_SETTINGS_ENUM(MembersMode)

#undef TW_SETTINGS_ENUM

}  // namespace tw::core
