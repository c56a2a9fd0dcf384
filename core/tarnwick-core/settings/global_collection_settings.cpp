/*
 * Hands its four calls to the JSON layer, instantiated for GlobalCollectionSettings, and adds no
 * rule of its own. What is accepted, refused and written follows from the descriptions in
 * settings_json.h; the header only forward-declares json::In, so its users can do without them.
 */
#include "core/tarnwick-core/settings/global_collection_settings.h"

// The JSON names of PropertyKind (a field's kind) come with the model's descriptions.
#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tarnwick-core/settings/settings_json.h"

namespace tw::core {

json::JsonResult<GlobalCollectionSettings> global_collection_settings_from_text(std::string_view text) {
  return json::from_text<GlobalCollectionSettings>(text);
}

json::JsonResult<GlobalCollectionSettings> global_collection_settings_from_buffered(const json::In& in) {
  return json::Codec<GlobalCollectionSettings>::read(in);
}

std::string global_collection_settings_to_json(const GlobalCollectionSettings& settings) {
  return json::to_json(settings);
}

json::Value global_collection_settings_to_value(const GlobalCollectionSettings& settings) {
  return json::to_value(settings);
}

}  // namespace tw::core
