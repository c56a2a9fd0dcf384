// The checks of what create_collection and update_collection put into a collection's settings:
// its colour, its card layout and its presets. Each check gives the value in the form the
// settings document stores (names of properties, tags, entries and collections turned into ids)
// or the first error met; none writes anything. The engine's settings validator still runs when
// the command is applied.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/settings/preset.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/resolve/tool_catalogue.h"

namespace tw::tools {

// The argument "color": none when absent, null or blank; else the stored form (a palette name or
// "#rrggbb" in lower case); an unknown colour is refused with the text as sent.
Result<std::optional<std::string>> collection_colour_arg(const ToolArgs& args);

// A card layout sent whole: must be an object; property references turned into ids.
Result<json::Value> check_card_layout(ToolContext& ctx, std::string_view collection_id, const json::Value& value);

// The value with every "field", "property" or "propertyId" text that does not begin with "@"
// resolved among the collection's properties and replaced by the property's id; the shape is kept.
Result<json::Value> card_layout_property_ids(const ToolCatalogue& cat, std::string_view collection_id,
                                             const json::Value& value);

// One preset as sent, checked and resolved; `current` are the collection's presets before the
// call, whose ids a preset sent by name without an id keeps.
Result<core::Preset> check_preset(ToolContext& ctx, std::string_view collection_id, const json::Value& value,
                                  const std::vector<core::Preset>& current);

}  // namespace tw::tools
