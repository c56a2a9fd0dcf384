/*
 * Converts a collection's settings document to and from JSON text and values through the shared
 * JSON templates; reading can fail and returns a result, while writing returns the text or value
 * directly.
 */
#include "core/tarnwick-core/settings/collection_settings.h"

#include "core/tarnwick-core/settings/settings_json.h"

namespace tw::core {

json::JsonResult<CollectionSettings> collection_settings_from_text(std::string_view text) { return json::from_text<CollectionSettings>(text); }

json::JsonResult<CollectionSettings> collection_settings_from_buffered(const json::In& in) { return json::Codec<CollectionSettings>::read(in); }

std::string collection_settings_to_json(const CollectionSettings& settings) { return json::to_json(settings); }

json::Value collection_settings_to_value(const CollectionSettings& settings) { return json::to_value(settings); }

}  // namespace tw::core
