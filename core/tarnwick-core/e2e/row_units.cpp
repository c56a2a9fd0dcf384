/*
 * Works out from a synced row's table name and key which parent rows it belongs to and which
 * attachment files it refers to. unit_of_row_key needs no database: it cuts ids out of the key
 * text or takes them from the row's JSON. attachments_of_row reads the stored row for documents,
 * collections and chat messages, but finds a file member's id in the key itself. In both, a table
 * that is not handled falls through to an empty result, not an error.
 */
#include "core/tarnwick-core/e2e/row_units.h"

#include <variant>

#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/text_links.h"

namespace tw::core {

std::vector<std::pair<std::string, std::string>> unit_of_row_key(std::string_view table, std::string_view row_key,
                                                                 const json::Value& row) {
  // With no colon, substr up to npos keeps the whole key as the first part and the second stays
  // empty.
  const size_t colon = row_key.find(':');
  const std::string_view first = row_key.substr(0, colon);
  std::string_view second;
  if (colon != std::string_view::npos) {
    second = row_key.substr(colon + 1);
    // Drops what follows the second part: "e1:p1:file:a1" leaves "p1".
    second = second.substr(0, second.find(':'));
  }
  auto text_member = [&](std::string_view name) {
    const json::Value* v = row.find(name);
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
  };
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The key of these rows does not hold the parent's id, so it has to come from the row's JSON.
  if (table == "entry" || table == "property") return Pairs{{"collection", text_member("collectionId")}};
  if (table == "value" || table == "value_member" || table == "document") {
    return Pairs{{"entry", std::string(first)}, {"property", std::string(second)}};
  }
  if (table == "property_tag") return Pairs{{"property", std::string(first)}, {"tag", std::string(second)}};
  if (table == "chat_message") return Pairs{{"chat", text_member("chatId")}};
  return {};
}

bool table_has_field_clocks(std::string_view table) {
  return table == "collection" || table == "property" || table == "entry" || table == "tag" ||
         table == "global_collection";
}

Result<std::vector<std::string>> attachments_of_row(Connection& conn, std::string_view table,
                                                    std::string_view row_key) {
  std::vector<std::string> out;
  if (table == "document") {
    const size_t colon = row_key.find(':');
    if (colon == std::string_view::npos) return out;
    // Splits at the first colon only, so here the rest of the key is the property id even if it
    // holds another colon.
    auto row = read_document_row(conn, row_key.substr(0, colon), row_key.substr(colon + 1));
    if (!row) return fail(std::move(row.error()));
    // Two layers: the outer result fails on a storage error, while an empty inner one means no
    // such row and leaves the list empty.
    if (*row) out = attachment_links_in_markdown((*row)->markdown);
  } else if (table == "collection") {
    auto row = read_collection_row(conn, row_key);
    if (!row) return fail(std::move(row.error()));
    if (*row && (*row)->description) out = attachment_links_in_markdown(*(*row)->description);
  } else if (table == "value_member") {
    // entry id : property id : kind : member id, where a file member's id may hold colons itself.
    size_t at = 0;
    // Moves `at` past two colons: in "E:P:file:a:1" it goes from 0 to 2 to 4, where "file" starts.
    // A key with fewer colons ends at npos.
    for (int part = 0; part < 2 && at != std::string_view::npos; ++part) {
      at = row_key.find(':', at);
      if (at != std::string_view::npos) ++at;
    }
    if (at == std::string_view::npos) return out;
    const size_t kind_end = row_key.find(':', at);
    if (kind_end != std::string_view::npos && row_key.substr(at, kind_end - at) == "file") {
      // Takes everything after the kind's colon, not just up to the next one, so "E:P:file:a:1"
      // gives "a:1".
      out.emplace_back(row_key.substr(kind_end + 1));
    }
  } else if (table == "chat_message") {
    auto row = read_chat_message_row(conn, row_key);
    if (!row) return fail(std::move(row.error()));
    if (*row) {
      for (const MessagePart& part : (*row)->parts) {
        // Null for parts of another kind, so a link written in a text part is not picked up.
        const auto* file = std::get_if<FilePart>(&part);
        if (file != nullptr && !file->attachment_id.empty()) out.push_back(file->attachment_id);
      }
    }
  }
  return out;
}

}  // namespace tw::core
