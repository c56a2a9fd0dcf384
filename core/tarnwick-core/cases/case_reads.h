// Small reads and checks the command cases share, run inside the open write on the write
// connection: the largest order key of a scope, a collection or entry read for a change (with
// the Trash rules and the privacy gate), a collection's live properties, the check that a change
// reaches only entries the caller may read, the sub-entry walk, the entry date check and the
// refusal of a parent inside the entry itself. None of them writes; each gives its result or the
// EngineError that ends the command.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/commands/entry_commands.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The column lists every entry and property read of the cases uses.
inline constexpr std::string_view kCaseEntryColumns =
    "id, collection_id, parent_id, title, icon, date_start, date_end, date_tz, all_day, banner_json, ai, hidden, "
    "order_key, hlc, created_at, updated_at, deleted_at";
inline constexpr std::string_view kCasePropertyColumns =
    "id, collection_id, name, kind, config_json, order_key, hlc, created_at, updated_at, deleted_at";

// The first column of the first row of `sql` (a cached statement with one text parameter), none
// for NULL or no row. With order_key_after it places a new row after every row of its scope.
Result<std::optional<std::string>> query_max_order_key(Connection& conn, std::string_view sql, std::string_view param);
// The order key of a row a create command writes: the one the command sent, else the stored
// row's (the importer writing over an existing row keeps its place), else a key after every row
// `max_sql` finds for `param`.
Result<std::string> order_key_for_create(Connection& conn, const std::optional<std::string>& sent,
                                         const std::optional<std::string>& stored, std::string_view max_sql,
                                         std::string_view param);

// The collection, refusing a missing one (notFound) and one in the Trash (inTrash) unless the
// actor is the importer.
Result<CollectionRow> require_live_collection(Connection& conn, const Actor& actor, std::string_view id);
// The same refusals for a collection row already read (`row` null when there is none).
Result<void> check_live_collection(const CollectionRow* row, const Actor& actor, std::string_view id);

// The collection's properties that are not in the Trash, by order key.
Result<std::vector<PropertyRow>> read_live_properties(Connection& conn, std::string_view collection_id);

struct EntryWithCollection {
  EntryRow entry;
  CollectionRow collection;
};
// The entry and its collection, through the privacy gate; no Trash checks.
Result<EntryWithCollection> load_entry_with_access(Connection& conn, const Actor& actor, std::string_view id);
// load_entry_with_access, then the Trash checks (entry first, then its collection) for every
// caller but the importer.
Result<EntryWithCollection> read_live_entry(Connection& conn, const Actor& actor, std::string_view id);

// For AI-side callers (kinds ai, twk, mcp, or the not-unlocked mark): the first entry the gate
// refuses ends the check with "{label} also reaches entries you cannot read. {refusal}".
Result<void> check_readable_entries(Connection& conn, const Actor& actor, const std::vector<EntryRow>& entries,
                                    std::string_view label);

// The entries under `root_id` at any depth that `filter` accepts (a refused row is not walked
// into), each parent before its sub-entries; a stored loop of parent links ends the walk.
Result<std::vector<EntryRow>> collect_sub_entries(Connection& conn, std::string_view root_id,
                                                  const std::function<bool(const EntryRow&)>& filter);

// The date checked and normalised (an all-day date at 00:00 UTC of its day), or the message
// that the caller turns into its own error.
std::expected<EntryDate, std::string> check_entry_date(const EntryDate& date);

// Refuses (ruleBroken) a new parent that is the entry itself or one of its descendants.
Result<void> check_parent_not_inside(Connection& conn, std::string_view entry_id, std::string_view parent_id);

}  // namespace tw::core
