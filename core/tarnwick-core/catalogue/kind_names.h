// The names of the property and view kinds as the base layer compares them: exactly, case
// included, without trimming ("text" is a kind, "Text" and " text" are not).
#pragma once

#include <optional>
#include <string_view>

#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/model/settings_enums.h"

namespace tw::core {

// "text", "document", "grid", "number", "checkbox", "date", "tags", "relation", "media", "json",
// "stopwatch", "scaler", "formula", "children".
std::string_view property_kind_name(PropertyKind kind);
std::optional<PropertyKind> property_kind_from_name(std::string_view name);
// "table", "board", "mosaic", "books", "calendar", "gallery", "feed", "list".
std::optional<ViewKind> view_kind_from_name(std::string_view name);

}  // namespace tw::core
