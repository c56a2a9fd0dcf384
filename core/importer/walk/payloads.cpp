// Payload builders with every optional field absent, and the small lookups beside them.
#include "core/importer/walk/payloads.h"

#include <utility>

namespace tw::importer {

// Fields not set here keep the defaults of the payload type, so a phase fills in only what it
// knows.
core::CreateCollection new_create_collection(std::string id, std::string name) {
  core::CreateCollection c;
  c.id = std::move(id);
  c.name = std::move(name);
  return c;
}

core::CreateProperty new_create_property(std::string id, std::string collection_id, std::string name,
                                         core::PropertyKind kind) {
  core::CreateProperty p;
  p.id = std::move(id);
  p.collection_id = std::move(collection_id);
  p.name = std::move(name);
  p.kind = kind;
  return p;
}

// The comparison is exact, with no trimming or case folding: "Always_show" and " always_hide" both
// give none, and the caller decides what that means.
std::optional<core::PageVisibility> page_visibility_from_v1(std::string_view text) {
  if (text == "always_show") return core::PageVisibility::AlwaysShow;
  if (text == "hide_when_empty") return core::PageVisibility::HideWhenEmpty;
  if (text == "always_hide") return core::PageVisibility::AlwaysHide;
  return std::nullopt;
}

bool is_live_image_property(const std::unordered_map<std::string, V1PropertySetting>& records,
                            const std::string& property_id) {
  // Uses at() because the map is const and cannot grow on lookup; an id without a record throws
  // std::out_of_range.
  const V1PropertySetting& record = records.at(property_id);
  return record.kind == "image" && !record.deleted_at;
}

}  // namespace tw::importer
