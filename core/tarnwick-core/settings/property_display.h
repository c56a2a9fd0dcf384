// How one property is laid out and when it shows on an entry's page. It is the "display" of a
// PropertyConfig and is only read and written as part of that document. It has no version and
// no required key; "options" is an open object whose names other parts of the system give
// meaning to ("pageLayout", "showAs", ...), held here unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/tarnwick-core/model/settings_enums.h"

namespace tw::core {

struct PropertyDisplay {
  std::optional<uint32_t> span;
  std::optional<double> width;
  std::optional<PageVisibility> page_visibility;
  std::optional<bool> visible_by_default;  // three states: false is written back
  std::map<std::string, json::Value, std::less<>> options;
  json::Unknown unknown;

  bool operator==(const PropertyDisplay&) const = default;
};

}  // namespace tw::core
