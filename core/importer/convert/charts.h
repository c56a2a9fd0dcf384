// A v1 chart ("chart_widgets" row) as a "twk-chart" block of a Grid document, with the
// references its config holds (binding keys, property ids, panel layouts and bindings)
// rewritten into the ids of the current model. References that cannot be resolved are kept as
// they were and counted under "chart property", "chart panel binding" or "chart panel layout".
#pragma once

#include <string>
#include <vector>

#include "core/importer/convert/conversion_state.h"
#include "core/json/value.h"

namespace tw::importer {

// The fenced block (indented JSON, keys in byte order) for `chart`, shown by `tile` (null for
// the Imported and Removed charts entries) with the tile's options merged last.
std::string chart_block_text(ConversionStep step, const json::Value& chart, const json::Value* tile,
                             const json::Value& tile_options);

// The collection ids a chart config names, in their fixed order of lookup; the first is the
// chart's collection.
std::vector<std::string> chart_collection_ids(const json::Value& config);

// The config with its references rewritten within the chart's collections.
json::Value rewrite_chart_config(ConversionStep step, const json::Value& value,
                                 const std::vector<std::string>& collection_ids);

// `value` in the indented JSON form inside a fence with the info string `info`.
std::string fenced_json_block(std::string_view info, const json::Value& value);

}  // namespace tw::importer
