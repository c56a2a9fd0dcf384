// v1 properties: a shared catalogue ("properties") bound to collections ("property_settings").
// The current model has no catalogue, so each binding becomes a property of its own collection,
// under the binding's row id, with a config built from the binding, its catalogue row and its
// "config" object. Both v1 tables are also kept whole as settings so later repairs can read the
// v1 keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/importer/convert/conversion_state.h"
#include "core/tarnwick-core/settings/property_config.h"

namespace tw::importer {

// The kind a v1 kind text becomes; none for "title" and "chart", which make no property.
// `known` is set false for a kind text the table does not list (which becomes text).
std::optional<core::PropertyKind> property_kind_from_v1(std::string_view v1_kind, bool* known = nullptr);

// Every binding of the state's settings becomes a property (or a fate), with the link, text and
// Photo properties the survey asked for, the two catalogue settings and the "properties" fates.
void convert_property_settings(ConversionStep step);

// The name made unique within `used` ("Status", "Status 2", ...) and added to it.
std::string unique_property_name(std::unordered_set<std::string>& used, std::string_view name);
// The non-empty "property_id" texts of every binding, deleted or not.
std::unordered_set<std::string> bound_catalog_ids(
    const std::unordered_map<std::string, V1PropertySetting>& settings_by_id);

// The config of the property made from one binding; "version" is always 1.
core::PropertyConfig property_config_from_v1(ConversionStep step, const V1PropertySetting& setting,
                                             core::PropertyKind kind);
// Whether some "entry_values" row of the setting holds an end date.
bool setting_has_end_dates(const ConversionInputs& in, std::string_view setting_id);

}  // namespace tw::importer
