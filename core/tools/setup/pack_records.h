// The records of a setup pack (collections with their properties, skills, automations and tags,
// each named by a key, never by an id) and how they are read from a pack's JSON. Reading is
// lenient: a missing member or one of the wrong kind takes its default, and a list item that is
// no object is skipped. Sizes, counts and refusals are the setup-pack tools' own, before and
// after. Every record owns copies of what it read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"

namespace tw::tools {

struct PackProperty {
  std::string key;
  std::string name;
  std::string kind;
  json::Value config;
  std::optional<std::vector<std::string>> tag_options;  // "tagOptions"
  bool operator==(const PackProperty&) const = default;
};

struct PackCollection {
  std::string key;
  std::string name;
  std::optional<std::string> icon;
  std::optional<std::string> description;
  json::Value settings;
  std::vector<std::string> tags;
  std::vector<PackProperty> properties;
  bool operator==(const PackCollection&) const = default;
};

struct PackSkill {
  std::string key;
  std::string title;
  std::string kind;  // "Skill", "Procedure" or "Guideline"
  std::string description;
  std::string instructions;
  std::vector<std::string> applies_to;  // "appliesTo"
  std::optional<std::string> icon;
  bool operator==(const PackSkill&) const = default;
};

struct PackAutomation {
  std::string key;
  std::string name;
  json::Value doc;
  bool has_script = false;  // "hasScript"
  bool operator==(const PackAutomation&) const = default;
};

struct PackTag {
  std::string key;
  std::string name;
  std::optional<std::string> color;
  bool operator==(const PackTag&) const = default;
};

// A non-empty "key" member, else the fallback member's text, made a key (make_pack_key,
// pack_refs.h).
std::string pack_record_key(const json::Value& object, std::string_view fallback_member);
// The text trimmed, or the default when nothing is left.
std::string trimmed_or(std::string_view text, std::string_view fallback);
// The text items of an array value, empty ones included; none for anything else.
std::vector<std::string> json_text_list(const json::Value* value);

std::vector<PackProperty> read_pack_properties(const json::Array& items);
std::vector<PackCollection> read_pack_collections(const json::Array& items);
std::vector<PackSkill> read_pack_skills(const json::Array& items);
// `runs_code` tells whether an automation document runs code: a pack may raise the flag but
// never lower it below what the document shows.
std::vector<PackAutomation> read_pack_automations(const json::Array& items, bool (*runs_code)(const json::Value& doc));
std::vector<PackTag> read_pack_tags(const json::Array& items);

// The texts of a list with a leading "@pack:t:" removed; other items than texts are skipped.
std::vector<std::string> strip_tag_refs(const json::Array& items);

}  // namespace tw::tools
