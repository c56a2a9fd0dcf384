/*
 * Binds the JSON layer's templates to PropertyConfig, so that users of the header need not include
 * the descriptions in settings_json.h. The accepted keys and their written order come from there.
 */
#include "core/tarnwick-core/settings/property_config.h"

#include "core/tarnwick-core/settings/settings_json.h"

namespace tw::core {

json::JsonResult<PropertyConfig> property_config_from_text(std::string_view text) { return json::from_text<PropertyConfig>(text); }

json::JsonResult<PropertyConfig> property_config_from_buffered(const json::In& in) { return json::Codec<PropertyConfig>::read(in); }

std::string property_config_to_json(const PropertyConfig& config) { return json::to_json(config); }

json::Value property_config_to_value(const PropertyConfig& config) { return json::to_value(config); }

}  // namespace tw::core
