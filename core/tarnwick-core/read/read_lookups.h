// Lookups over loaded rows that the queries use again and again: whether an entry is live and
// readable, its short reference, its visible children, the entries that point at it, a property
// by id or name, and the collections a collection or global collection id stands for.
//
// Only collection_scope reads the database (the reader connection, inside the query's read
// transaction); the others answer no, none or an empty list when a row is missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/query/answer_records.h"
#include "core/tarnwick-core/read/read_rows.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// Not in the Trash, and its collection loaded and not in the Trash.
bool entry_live(const ReadRows& rows, const LoadedEntry& entry);
// Whether the caller may read the entry by its own or its collection's AI choice and hidden flag;
// any refusal or approval question is a no. The Trash is not looked at.
bool may_read_loaded_entry(const ReadRows& rows, const Actor& caller, const LoadedEntry& entry);
EntryRef loaded_entry_ref(const ReadRows& rows, const LoadedEntry& entry);
// References to the parent's loaded children that is_visible_child accepts, in index order.
std::vector<EntryRef> visible_children(const ReadRows& rows, const std::optional<Actor>& reader,
                                       std::string_view parent_id);

struct Backlinks {
  std::vector<Link> links;
  uint32_t held_back = 0;  // pointing entries the caller may not read, one each
};
// The links that point at the target: relations, mentions in documents and children, newest
// pointing entry first.
Backlinks entry_backlinks(const ReadRows& rows, const Actor& caller, std::string_view target_id);

// A property by id (any collection), else by name (Unicode lower case) among the listed
// collections' properties not in the Trash, in list order.
const LoadedProperty* find_property(const ReadRows& rows, const std::vector<std::string>& collection_ids,
                                    std::string_view reference);

// Whether the 36 bytes of `text` at `at` have the shape of an entry id where one may be written:
// they start a character with a hex digit, hold '-' as their ninth byte, and end where a
// character ends.
bool entry_id_shaped_at(std::string_view text, size_t at);
inline constexpr size_t kEntryIdBytes = 36;

// The ids of loaded entries written in the text, each once, in order of first appearance.
std::vector<std::string> mentioned_entry_ids(const ReadRows& rows, std::string_view text);

struct CollectionScope {
  std::vector<std::string> collection_ids;
  std::optional<GlobalCollectionRow> global;
  // The collection's row when the id names a collection, as read for the scope: its access
  // checks need not read it again in the same transaction.
  std::optional<CollectionRow> collection;
};
// The collections an id stands for: the collection itself, or the members of a global
// collection (collections not in the Trash, in order-key order).
Result<CollectionScope> collection_scope(Connection& conn, std::string_view id);

}  // namespace tw::core

namespace tw::core {
// The name the search side knows collection_scope by.
inline Result<CollectionScope> expand_collection_ref(Connection& conn, std::string_view id) {
  return collection_scope(conn, id);
}
}  // namespace tw::core
