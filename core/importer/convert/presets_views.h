// Per-item conversions of lists found in v1 rows: a collection's presets, the views of a
// collection or a global view, sidebar favourites, theme rows and the cleaning of file and
// setting names. They return v2 values; the walk appends the commands and records the fates.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/importer/convert/conversion_state.h"
#include "core/json/value.h"
#include "core/tarnwick-core/settings/preset.h"
#include "core/tarnwick-core/settings/view.h"

namespace tw::importer {

std::vector<core::Preset> convert_presets(ConversionStep step, std::string_view collection_id,
                                          std::span<const json::Value> presets);
core::PresetChild convert_preset_child(ConversionStep step, const json::Value& child);
// Each view through the view rewriter, with the default id "view-" + its index.
std::vector<core::View> convert_view_list(ConversionStep step, const std::optional<std::string>& collection_id,
                                          std::span<const json::Value> views);
// {"id": the "item_id" text or null, "kind": ...} of a v1 "favorites" row.
json::Value favorite_item(const json::Value& document);
// The theme layers of each "user_themes" row, in order.
std::vector<json::Value> theme_inputs(std::span<const V1Row> rows);
// The object a "user_themes" row is handed to the theme conversion as.
json::Value theme_input_object(const json::Value& document);

// / \ : * ? " < > | each become "-".
std::string clean_file_name(std::string_view name);
// / \ : and the control characters each become "-".
std::string clean_setting_name(std::string_view name);

}  // namespace tw::importer
