// The Memory collection: the collection whose entries are the facts an AI remembers about the
// person, with six properties of fixed ids. It is found by its id (the one every device and the
// importer derive, or the older fixed one), then by the name "memory" in any ASCII case; a
// collection in the Trash is never used. The person may rename it or its properties: a property
// is found by its fixed id first and by its name (lower-cased) only after that.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/resolve/tool_catalogue.h"

namespace tw::tools {

// The id the Memory collection is made with: the importer's row id of ("collection", "memory").
const std::string& memory_collection_id();
// The fixed id an older release gave the Memory collection; still found.
inline constexpr std::string_view kOlderMemoryCollectionId = "50a70870-0ab6-8b0b-b503-fbfcdbfb8c1a";

struct MemoryPropertySpec {
  std::string_view name;
  core::PropertyKind kind;
  std::string_view id;
};
inline constexpr std::string_view kAlwaysInView = "Always in view";
inline constexpr std::string_view kLearnedFrom = "Learned from";
inline constexpr std::string_view kReplacedBy = "Replaced by";
inline constexpr std::string_view kCategory = "Category";
inline constexpr std::string_view kState = "State";
inline constexpr std::string_view kSensitivity = "Sensitivity";
inline constexpr std::array<MemoryPropertySpec, 6> kMemoryProperties = {{
    {kAlwaysInView, core::PropertyKind::Checkbox, "724f7e25-4e55-8329-8fb1-9eec61ade629"},
    {kLearnedFrom, core::PropertyKind::Json, "4521334e-2fdb-8c37-8b64-e96adcc89987"},
    {kReplacedBy, core::PropertyKind::Relation, "4d26b851-62ab-83e1-bbe5-337e51a46925"},
    {kCategory, core::PropertyKind::Tags, "bf29fc0d-fa2d-8def-ba44-9189ff734cf3"},
    {kState, core::PropertyKind::Tags, "8ab28e66-2f9d-8018-b468-f3e66ca3d913"},
    {kSensitivity, core::PropertyKind::Tags, "f648049d-c11c-8f4c-8cef-5a81c9e9adc1"},
}};

// The six names of the table (as written there) to the ids of the collection's properties that
// stand for them; a name without a property is missing.
using MemoryPropertyIds = std::map<std::string, std::string, std::less<>>;

struct MemoryCollection {
  core::CollectionRow row;
  MemoryPropertyIds properties;
};

// The Memory collection of the catalogue, or nothing.
Result<std::optional<core::CollectionRow>> find_memory_collection(ToolContext& ctx);
// Each table property by its fixed id, else by its name lower-cased.
MemoryPropertyIds memory_property_ids(const ToolCatalogue& cat, std::string_view collection_id);
// The collection with its six properties, making what is missing as one change group.
Result<MemoryCollection> ensure_memory_collection(ToolContext& ctx);

}  // namespace tw::tools
