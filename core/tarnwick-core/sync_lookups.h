// Small lookups on the sync engine's tables that other parts of the engine ask for: whether
// sync is set up and switched on, where an item's data is kept, clearing one side's pending
// sync lines, and the SQL that picks out the log lines onboarding wrote. The sync tables exist
// only once sync was set up; until then every lookup answers as for a device without sync
// (cloud places, sync off), which is no error.
//
// Every operation runs on the connection of the caller's transaction. Schema and table names
// in statements come from the engine's fixed lists, never from data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core {

// The sync tables' own readers live in sync/tables.h and sync/state.h; these names are theirs.
using ItemPlace = sync::SyncPlace;
using sync::sync_state_get;
using sync::sync_tables_exist;
using sync::sync_where_get;

// The sync base id, only when the sync tables exist and "enabled" is exactly "1".
inline Result<std::optional<std::string>> sync_base_if_enabled(Connection& conn) {
  return sync::sync_enabled_base(conn);
}

struct ItemPlaces {
  ItemPlace effective = ItemPlace::Cloud;
  std::optional<ItemPlace> own;         // the item's own stored place
  std::optional<ItemPlace> collection;  // for an entry: its collection's stored place
  bool operator==(const ItemPlaces&) const = default;
};

// Where the item of `kind` ("entry", "collection", "attachment", ...) is kept. An entry follows
// its collection when the collection is kept on this device; otherwise its own place wins, then
// its collection's, then cloud. It is the place rule of the sync routes (sync/routes.h,
// combine_entry_route) read as places, so what this answers and where sync sends rows agree.
Result<ItemPlaces> item_places(Connection& conn, std::string_view kind, std::string_view id);

// Empties sync_out, sync_inbox and sync_conflict of the open side: locked when locked.sqlite is
// attached, else main. The sync engine keeps those three tables on that side only. The first
// failure stops and is returned.
Result<void> clear_side_sync_lines(Connection& conn);

// The condition over `log` that holds for the lines onboarding wrote: origin "first-start" or
// "ai-setup", and, with `person_lines`, the person's lines whose origin ends in ":onboarding" or
// ":onboarding:picks".
std::string onboarding_lines_condition(bool person_lines);

// One SELECT of `column` per log file (main, then locked when attached), joined by " UNION ":
// the person's onboarding lines where `column` is set. `column` is the caller's fixed SQL
// expression ("collection_id", "entry_id"), never data.
std::string person_onboarding_union_sql(bool locked_attached, std::string_view column);
Result<std::string> person_onboarding_union(Connection& conn, std::string_view column);
// The same over all onboarding lines (`matching`) or over every other line (not `matching`).
std::string onboarding_lines_union_sql(bool locked_attached, std::string_view column, bool matching);
Result<std::string> onboarding_lines_union(Connection& conn, std::string_view column, bool matching);

}  // namespace tw::core
