// Small pure operations other tools share: an entry's links grouped for the related answer, the
// name and id sets a setup pack's lists give, the order of skills in the brief, and the first tag
// name of an entry's tags field.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/tarnwick-core/query/answer_records.h"

namespace tw::tools {

// Group name (the property's name, else "mentions", "embeds" or "links") to the links in it;
// parent links are left out.
json::Value group_links_json(const std::vector<core::Link>& links);

// The "name" members, trimmed and lower-cased (a non-text as its JSON text, none as "").
std::set<std::string> json_name_set(const json::Array& values);
// The "id" members that are texts, unchanged (anything else as "").
std::set<std::string> json_id_set(const json::Array& values);

// A skill as the brief orders it: those with a text first, then by rank (higher first), then
// by lower-cased title.
struct SkillRecord {
  std::string id;
  std::string title;
  std::optional<std::string> text;
};
struct SkillOrderKey {
  bool without_text = true;
  uint32_t rank = 0;
  std::string title_key;
  bool operator<(const SkillOrderKey& o) const;
};
SkillOrderKey skill_order_key(const SkillRecord& record, const std::map<std::string, uint32_t, std::less<>>& ranks);

// The name of the first tag of the first field whose property name equals `name` in ASCII case.
std::optional<std::string> entry_tag_name(const std::vector<core::FieldValue>& fields, std::string_view name);

}  // namespace tw::tools
