/*
 * Holds a fixed table of property rows, compiled in as constants, and gives two read-only ways
 * into it: a view of the whole table and a search by name. Both hand out references to the same
 * static storage, so what they return stays valid for the life of the program and the caller frees
 * nothing.
 */
#include "core/tarnwick-core/catalogue/builtin_skills.h"

#include <array>

namespace tw::core {
namespace {

// One text shared by the "Uses" and "Last used" rows, so the two configurations cannot drift
// apart.
constexpr std::string_view kManagedProtected = R"({"managedBy":"tarnwick","syncLevel":"protected"})";

// The size is written out: an extra row fails to compile, but a missing one would leave an empty
// row at the end.
constexpr std::array<BuiltinSkillProperty, 17> kProperties = {{
    {"Description", "6225b3ab-4769-8fcc-a1a1-8817df4b2a83", PropertyKind::Text, std::nullopt},
    {"Instructions", "0909453a-17c7-8f8d-8bdc-6433a9ccb601", PropertyKind::Document, std::nullopt},
    {"Enabled", "6b672220-9bb2-8745-85cd-2f5bf644084f", PropertyKind::Checkbox, std::nullopt},
    {"Pinned", "05cd985f-e261-8475-87a2-49a346693ac7", PropertyKind::Checkbox, std::nullopt},
    {"Source", "c92557b3-8de6-850f-9811-483685889e35", PropertyKind::Text, std::nullopt},
    {"System key", "78b60a50-dddb-8fd6-b5aa-2fe0c58fa38d", PropertyKind::Text, std::nullopt},
    {"Topics", "f99d4d83-53f7-86df-b294-23dc2093c6a0", PropertyKind::Json, std::nullopt},
    {"Version", "6753e172-c1ef-8ab6-af2c-cffff8ea20b2", PropertyKind::Number, std::nullopt},
    {"Guide", "828ecac1-954b-8f54-85d5-df80f9a76c1a", PropertyKind::Relation, std::nullopt},
    {"Guide version", "786ac68b-6dfd-81e4-820f-19babaa127ae", PropertyKind::Number, std::nullopt},
    {"Slash command", "d0f65613-0590-8631-86c8-0d5c48d83fc3", PropertyKind::Checkbox, std::nullopt},
    {"Command action", "a8d10b91-f186-896f-b364-5887c443ef22", PropertyKind::Text, std::nullopt},
    {"Command collection", "5cd35507-2afc-8970-ac96-60600452442d", PropertyKind::Text, std::nullopt},
    {"Kind", "1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d01", PropertyKind::Tags, std::nullopt},
    {"Applies to", "1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d02", PropertyKind::Json,
     R"({"display":{"options":{"pick":"collections"}}})"},
    {"Uses", "1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d03", PropertyKind::Number, kManagedProtected},
    {"Last used", "1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d04", PropertyKind::Date, kManagedProtected},
}};

}  // namespace

std::span<const BuiltinSkillProperty> builtin_skill_properties() { return kProperties; }

// Scans the table from the top and returns a pointer into it. "uses" or "Uses " matches no row and
// gives null, so check the result before reading it.
const BuiltinSkillProperty* find_builtin_skill_property(std::string_view name) {
  for (const BuiltinSkillProperty& p : kProperties) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

}  // namespace tw::core
