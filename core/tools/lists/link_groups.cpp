/*
 * Turns links, setup lists, skill records and tag fields into small keyed results. The functions
 * share no state and only read their arguments. Grouping and name or id collection go through
 * ordered maps and sets, so results come out sorted by key and repeated names or ids merge. For
 * skills, skill_order_key prepares a key per record and operator< compares two such keys.
 */
#include "core/tools/lists/link_groups.h"

#include "core/core-pure/view_filters_fold.h"
#include "core/json/write.h"
#include "core/schema/unicode_text.h"
#include "core/tools/fmt/entry_json.h"
#include "core/tools/lists/text_lists.h"
#include "core/tools/resolve/near_names.h"

namespace tw::tools {

json::Value group_links_json(const std::vector<core::Link>& links) {
  std::map<std::string, json::Array> groups;
  for (const auto& link : links) {
    // Tested before a group is chosen, so a parent link is dropped even when it has a property
    // name.
    if (link.via == core::LinkVia::Parent) continue;
    std::string group;
    // A property name wins over the way of linking, so a property called "links" shares its group
    // with plain links.
    if (link.property_name) group = *link.property_name;
    else if (link.via == core::LinkVia::Mention) group = "mentions";
    else if (link.via == core::LinkVia::Embed) group = "embeds";
    else group = "links";
    groups[group].push_back(link_json(link));
  }
  json::Object out;
  for (auto& [name, items] : groups) out.emplace_back(name, json::Value(std::move(items)));
  return json::Value(std::move(out));
}

std::set<std::string> json_name_set(const json::Array& values) {
  std::set<std::string> out;
  for (const auto& v : values) {
    const json::Value* name = v.find("name");
    // An item without a name still adds an entry, the key of the empty text.
    std::string text = !name ? std::string() : name->is_string() ? name->as_string() : json::to_text(*name);
    out.insert(name_key(text));
  }
  return out;
}

std::set<std::string> json_id_set(const json::Array& values) {
  std::set<std::string> out;
  for (const auto& v : values) {
    const json::Value* id = v.find("id");
    out.insert(id && id->is_string() ? id->as_string() : std::string());
  }
  return out;
}

bool SkillOrderKey::operator<(const SkillOrderKey& o) const {
  if (without_text != o.without_text) return !without_text;
  if (rank != o.rank) return rank > o.rank;
  return title_key < o.title_key;
}

SkillOrderKey skill_order_key(const SkillRecord& record, const std::map<std::string, uint32_t, std::less<>>& ranks) {
  SkillOrderKey key;
  key.without_text = !record.text || schema::trim_unicode_space(*record.text).empty();
  // A skill missing from `ranks` keeps rank 0 and so ties with one ranked 0.
  if (auto it = ranks.find(record.id); it != ranks.end()) key.rank = it->second;
  key.title_key = pure::lower_text(record.title);
  return key;
}

std::optional<std::string> entry_tag_name(const std::vector<core::FieldValue>& fields, std::string_view name) {
  for (const auto& f : fields) {
    if (!same_name(f.name, name)) continue;
    // The first field with a matching name decides; later fields of the same name are not tried.
    if (!f.value.is_array() || f.value.as_array().empty()) return std::nullopt;
    const json::Value* tag = f.value.as_array().front().find("name");
    if (tag && tag->is_string()) return tag->as_string();
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tw::tools
