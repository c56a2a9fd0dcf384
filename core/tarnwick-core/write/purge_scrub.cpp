/*
 * Decides, one change at a time, what a purge drops from log lines, and flattens decoded lines
 * into a list of their changes. The two functions share no state: the list gives pointers to
 * changes that purge_drops_row_change can then test.
 */
#include "core/tarnwick-core/write/purge_scrub.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/tarnwick-core/storage/storage_helpers.h"

namespace tw::core {
namespace {

constexpr std::array<std::string_view, 13> kTables = {
    "collection", "property",          "entry",   "value",      "value_member", "tag",         "property_tag",
    "document",   "global_collection", "setting", "attachment", "chat",         "chat_message"};

// A missing or non-string member reads as empty text, so {"table":7} and a change without a table
// both fail the table lookup and are dropped.
std::string scrub_text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

}  // namespace

bool purge_drops_row_change(const RemovedRows& removed, std::span<const std::string> ids, const json::Value& change) {
  const std::string table = scrub_text_member(change, "table");
  const std::string id = scrub_text_member(change, "id");
  // The set lookup comes first and the text search last, because that search has to go through the
  // whole change.
  if (!removed.empty() && removed.contains({table, id})) return true;
  if (std::find(kTables.begin(), kTables.end(), table) == kTables.end()) return true;
  return json_mentions_any(ids, change);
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
