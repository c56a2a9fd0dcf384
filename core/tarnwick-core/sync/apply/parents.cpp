/*
 * Works out which row changes belong to a starting row by chasing parent keys through a constant
 * table of links. A change's table name picks its links, a link says whether the parent's key sits
 * in the row or in the id, and a match against the pairs found so far adds the change's own pair.
 * That growing set is what lets a grandchild match once its parent is in. No state is kept between
 * calls.
 */
#include "core/tarnwick-core/sync/apply/parents.h"

#include <array>
#include <string>
#include <utility>

namespace tw::core::sync {

namespace {

constexpr ParentLink member_link(std::string_view parent, std::string_view column, std::string_view member) {
  return ParentLink{.parent_table = parent, .column = column, .from = ParentKeyFrom::RowMember, .member = member,
                    .piece = 0};
}
constexpr ParentLink piece_link(std::string_view parent, std::string_view column, int piece) {
  return ParentLink{.parent_table = parent, .column = column, .from = ParentKeyFrom::IdPiece, .member = {},
                    .piece = piece};
}

// The spans in kTableLinks point into these arrays, so they need static storage.
constexpr std::array kEntryLinks{member_link("collection", "collection_id", "collectionId")};
constexpr std::array kPropertyLinks{member_link("collection", "collection_id", "collectionId")};
constexpr std::array kEntryPropertyLinks{piece_link("entry", "entry_id", 1), piece_link("property", "property_id", 2)};
constexpr std::array kPropertyTagLinks{piece_link("property", "property_id", 1), piece_link("tag", "tag_id", 2)};
constexpr std::array kChatMessageLinks{member_link("chat", "chat_id", "chatId")};

struct TableLinks {
  std::string_view table;
  std::span<const ParentLink> links;
};

// The size must follow the list: with too few entries the rest would be blank, and an empty table
// name would then count as known.
constexpr std::array<TableLinks, 13> kTableLinks{{
    {"collection", {}},
    {"tag", {}},
    {"global_collection", {}},
    {"setting", {}},
    {"attachment", {}},
    {"chat", {}},
    {"entry", kEntryLinks},
    {"property", kPropertyLinks},
    {"value", kEntryPropertyLinks},
    {"value_member", kEntryPropertyLinks},
    {"document", kEntryPropertyLinks},
    {"property_tag", kPropertyTagLinks},
    {"chat_message", kChatMessageLinks},
}};

std::string_view text_of_member(const json::Value& object, std::string_view name) {
  const json::Value* v = object.find(name);
  return v != nullptr && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}

// The `piece`-th part (from 1) of `id` split at ':'; empty when the id has fewer parts.
std::string_view id_piece_at(std::string_view id, int piece) {
  // For "E:P:file:a:b" and piece 2, one round drops "E:" and the cut at the next colon gives "P".
  for (int i = 1; i < piece; ++i) {
    const size_t colon = id.find(':');
    if (colon == std::string_view::npos) return {};
    id.remove_prefix(colon + 1);
  }
  return id.substr(0, id.find(':'));
}

std::string_view parent_key_of(const ParentLink& link, const json::Value& change, std::string_view id) {
  if (link.from == ParentKeyFrom::IdPiece) return id_piece_at(id, link.piece);
  // A null row, as a delete carries, yields an empty key, so only links read from the id can match
  // such a change.
  const json::Value* row = change.find("row");
  return row != nullptr ? text_of_member(*row, link.member) : std::string_view();
}

}  // namespace

std::optional<std::span<const ParentLink>> table_parent_links(std::string_view table) {
  for (const TableLinks& t : kTableLinks) {
    if (t.table == table) return t.links;
  }
  return std::nullopt;
}

RemovedRows rows_hanging_off(std::span<const json::Value* const> changes, std::string_view start_table,
                             std::string_view start_key) {
  RemovedRows found{{std::string(start_table), std::string(start_key)}};
  // A change listed before its parent is found on a later pass; each pass adds at least one
  // pair or ends the loop, so it runs at most once per change.
  std::vector<bool> taken(changes.size(), false);
  for (bool added = true; added;) {
    added = false;
    for (size_t i = 0; i < changes.size(); ++i) {
      if (taken[i] || changes[i] == nullptr) continue;
      const json::Value& change = *changes[i];
      const std::string_view table = text_of_member(change, "table");
      const auto links = table_parent_links(table);
      if (!links) continue;
      const std::string_view id = text_of_member(change, "id");
      for (const ParentLink& link : *links) {
        const std::string_view parent_key = parent_key_of(link, change, id);
        // Without this skip, a missing key would match a start pair whose own key is empty.
        if (parent_key.empty()) continue;
        if (found.contains(std::pair<std::string, std::string>(link.parent_table, parent_key))) {
          found.emplace(std::string(table), std::string(id));
          // A taken change is not matched again; otherwise it would set `added` on every pass and
          // the loop would not end.
          taken[i] = true;
          added = true;
          break;
        }
      }
    }
  }
  return found;
}

}  // namespace tw::core::sync
