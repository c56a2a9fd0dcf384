/*
 * Binds one upsert of a document's sync record and reads three kinds of text for sync. The
 * functions share no state and don't call each other; unfit kind or parts text gives an empty
 * result, and only the upsert can return an error.
 */
#include "core/tarnwick-core/sync/sync_small.h"

#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core::sync {

Result<void> sync_doc_put(Connection& conn, std::string_view entry_id, std::string_view property_id,
                          std::string_view inc, std::span<const uint8_t> vv) {
  // The conflict target is the primary key of main.sync_doc, so one statement covers both the
  // first put and later ones.
  return execute_cached(conn,
                        "INSERT INTO main.sync_doc (entry_id, property_id, inc, vv) VALUES (?1, ?2, ?3, ?4) "
                        "ON CONFLICT(entry_id, property_id) DO UPDATE SET inc = excluded.inc, vv = excluded.vv",
                        {entry_id, property_id, inc, vv});
}

std::optional<MemberKind> member_kind_from_str(std::string_view text) {
  if (text == "tag") return MemberKind::Tag;
  if (text == "relation") return MemberKind::Relation;
  if (text == "file") return MemberKind::File;
  return std::nullopt;
}

std::vector<std::string> message_part_attachment_ids(std::string_view parts_json) {
  std::vector<std::string> out;
  auto tree = json::Tree::parse(parts_json);
  if (!tree) return out;
  const json::Value parts = tree->to_value(tree->root());
  if (!parts.is_array()) return out;
  for (const json::Value& part : parts.as_array()) {
    if (!part.is_object()) continue;
    const json::Value* type = part.find("type");
    if (type == nullptr || !type->is_string() || type->as_string() != "file") continue;
    const json::Value* id = part.find("attachmentId");
    // Ids are not deduplicated: parts naming b, a, b give b, a, b.
    if (id != nullptr && id->is_string() && !id->as_string().empty()) out.push_back(id->as_string());
  }
  return out;
}

std::string json_escaped_text(std::string_view text) {
  std::string written;
  json::write_string(written, text);
  const size_t first = written.find_first_not_of('"');
  // Only an empty text is written as quotes alone; without this return, substr would get npos as
  // its start and throw.
  if (first == std::string::npos) return {};
  const size_t last = written.find_last_not_of('"');
  // `last` is the index of a kept character, hence the + 1: "abc" in quotes has first 1 and last
  // 3, so length 3.
  return written.substr(first, last - first + 1);
}

}  // namespace tw::core::sync
