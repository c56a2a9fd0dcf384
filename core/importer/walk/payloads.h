// Payloads with only their required fields set, for phases that fill in what they know, and two
// small lookups of the property conversion. An entry payload is new_entry_record
// (conversion_state.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/importer/convert/conversion_state.h"
#include "core/tarnwick-core/commands/collection_commands.h"
#include "core/tarnwick-core/commands/property_commands.h"
#include "core/tarnwick-core/model/settings_enums.h"

namespace tw::importer {

core::CreateCollection new_create_collection(std::string id, std::string name);
// The config is left unset; the caller sets a whole one before it appends the command.
core::CreateProperty new_create_property(std::string id, std::string collection_id, std::string name,
                                         core::PropertyKind kind);

// "always_show", "hide_when_empty", "always_hide" exactly; anything else is none.
std::optional<core::PageVisibility> page_visibility_from_v1(std::string_view text);

// The record of that id has data type "image" exactly and no deletion time. The id must be one
// of the records'.
bool is_live_image_property(const std::unordered_map<std::string, V1PropertySetting>& records,
                            const std::string& property_id);

}  // namespace tw::importer
