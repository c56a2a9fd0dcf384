#include "core/tarnwick-core/write/purge_scrub.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tw::core {
namespace {

constexpr std::array<std::string_view, 13> kTables = {
    "collection", "property",          "entry",   "value",      "value_member", "tag",         "property_tag",
    "document",   "global_collection", "setting", "attachment", "chat",         "chat_message"};

std::string text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

bool is_id(std::string_view text, std::span<const std::string> ids) {
  return !text.empty() && std::find(ids.begin(), ids.end(), text) != ids.end();
}

bool has_id_value(const json::Value& v, std::span<const std::string> ids) {
  if (v.is_string()) return is_id(v.as_string(), ids);
  if (v.is_array()) {
    return std::any_of(v.as_array().begin(), v.as_array().end(), [&](const json::Value& e) { return has_id_value(e, ids); });
  }
  if (v.is_object()) {
    return std::any_of(v.as_object().begin(), v.as_object().end(),
                       [&](const auto& member) { return has_id_value(member.second, ids); });
  }
  return false;
}

bool key_part_is_id(std::string_view key, std::span<const std::string> ids) {
  for (size_t colon; (colon = key.find(':')) != std::string_view::npos; key.remove_prefix(colon + 1)) {
    if (is_id(key.substr(0, colon), ids)) return true;
  }
  return is_id(key, ids);
}

}  // namespace

bool purge_drops_row_change(const RemovedRows& removed, std::span<const std::string> ids, const json::Value& change) {
  const std::string table = text_member(change, "table");
  const std::string id = text_member(change, "id");
  if (!removed.empty() && removed.contains({table, id})) return true;
  if (std::find(kTables.begin(), kTables.end(), table) == kTables.end()) return true;
  return key_part_is_id(id, ids) || has_id_value(change, ids);
}

std::vector<const json::Value*> line_row_changes(std::span<const DecodedLogLine> lines) {
  std::vector<const json::Value*> out;
  for (const DecodedLogLine& line : lines) {
    if (const json::Value* rows = line.op.find("rows"); rows && rows->is_array()) {
      for (const json::Value& change : rows->as_array()) out.push_back(&change);
    }
    if (line.inverse.is_array()) {
      for (const json::Value& change : line.inverse.as_array()) out.push_back(&change);
    }
  }
  return out;
}

}  // namespace tw::core
