// The sync engine's tables: their schema, their creation and the check that the file holding
// this device's waiting lines is the one open now. The tables exist only once sync was set up on
// a data folder; readers that may run earlier ask sync_tables_exist first and answer as for a
// device without sync.
//
// Three tables hold the content of the person's changes (sync_out, sync_inbox, sync_conflict):
// they live in locked.sqlite when it was attached at the first creation, else in main.sqlite, and
// that choice is kept under the state key "side". Every operation runs on the connection of the
// caller's transaction; a refusal leaves rolling back to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::sync {

// The items whose place is kept in main.sync_where.
enum class SyncItemKind : uint8_t { Collection, Entry, Chat };
std::string_view sync_item_kind_text(SyncItemKind kind);  // "collection", "entry", "chat"

// Where an item's data is kept, in the order of privacy: cloud < e2e < device.
enum class SyncPlace : uint8_t { Cloud, EndToEnd, Device };
std::string_view sync_place_text(SyncPlace place);  // "cloud", "e2e", "device"
// "e2e" and "device" name their places; every other text reads as cloud.
SyncPlace sync_place_of_text(std::string_view text);

// The side that holds sync_out, sync_inbox and sync_conflict: "locked" or "main".
inline constexpr std::string_view kSideMain = "main";
inline constexpr std::string_view kSideLocked = "locked";

// Creates every sync and end-to-end table that is missing (nothing changes when all exist),
// records the open side under "side" on the first creation, and refuses (notAllowed, "Sync
// keeps its waiting changes in {side}.sqlite, which is not open now.") when the side recorded
// earlier is not the one open now. On that refusal the caller's transaction must roll back, so
// that no side table made in the other file stays.
Result<void> create_sync_tables(Connection& conn);

// Whether main.sync_state exists, the sign that sync was set up.
Result<bool> sync_tables_exist(Connection& conn);

// The side open on this connection: "locked" when locked.sqlite is attached, else "main".
Result<std::string_view> open_side(Connection& conn);

// Column 0 of the first row of `sql` as a signed number; `sql` is one of the engine's fixed
// statements and takes no parameters (one that does fails with a storage error).
Result<int64_t> count_rows(Connection& conn, std::string_view sql);

}  // namespace tw::core::sync
