// Translating the references v1 rows hold: attachment references in content, the property that
// takes a collection's primary files, a collection's settings and v1 automation JSON.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/importer/convert/conversion_state.h"
#include "core/json/value.h"
#include "core/tarnwick-core/settings/collection_settings.h"

#include "core/importer/source/row_ids.h"

namespace tw::importer {


// The attachment a file or picture reference names: a known attachment id found as the first
// UUID-shaped 36-byte window, else (for http links) the first URL pair whose match text occurs
// in the reference; "blob:" and "data:" references name none.
std::optional<std::string> attachment_id_for_reference(const ConversionInputs& in, std::string_view text);
// The same, as the callable the BlockNote conversion asks. Borrows the state.
using AttachmentResolver = std::function<std::optional<std::string>(std::string_view)>;
AttachmentResolver attachment_resolver(const ConversionInputs& in);

// The property that takes a collection's primary files: its only live "image" setting, else a
// made id import_row_id("photo-property", collection id), remembered in photo_properties.
std::string photo_property_id(const ConversionInputs& in, ConversionOutputs& out, std::string_view collection_id);

// version 1, ai instructions, title layout and tree (for the Notes collection) from a v1
// collection row. A span or order beyond what the layout holds is clamped and added to
// `*clamped` when given (clamp_v1_number).
core::CollectionSettings collection_settings_from_v1(const ConversionInputs& in, std::string_view collection_id,
                                                     const json::Value& document, uint64_t* clamped = nullptr);

// A deep copy with camel-case keys, "agent" texts made agent entry ids and "changed"/"key"
// texts resolved as binding keys within `scope` (counted "automation property" when unknown).
json::Value convert_automation_value(ConversionStep step, const json::Value& value,
                                     const std::optional<std::string>& scope);

}  // namespace tw::importer
