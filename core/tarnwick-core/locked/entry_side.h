// Where an entry's rows live and where a new entry goes: the lookups the row writers need to
// choose between main.sqlite and locked.sqlite.
//
// An entry belongs in locked.sqlite when it is hidden, its collection is hidden, or its
// effective AI choice (its own, else its collection's) is not "any". While locked.sqlite is not
// attached to the connection every row is in main.sqlite and every lookup answers "main". All
// run on the caller's connection, inside its transaction, under its mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/locked/side.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// Rowids of entries that enter locked.sqlite start here (2^40 + 1), so that they stay above
// those SQLite gives the entries of main.sqlite.
inline constexpr int64_t kFirstLockedEntryRowid = (int64_t{1} << 40) + 1;

struct EntryPlace {
  Side side = Side::Main;
  int64_t rowid = 0;
  bool operator==(const EntryPlace&) const = default;
};

// The file that holds the entry row and its rowid there (main asked first), or nothing when
// neither file has it.
Result<std::optional<EntryPlace>> entry_schema(Connection& conn, std::string_view entry_id);

// What of a collection row decides where its entries go.
struct CollectionPlacement {
  bool ai_any = false;  // the collection's AI choice is "any"
  bool hidden = false;
};

// The placement rule with locked.sqlite attached: an entry closed to AI or hidden, or in a
// hidden collection or one not open to AI (unless the entry itself is open), goes to
// locked.sqlite; an entry whose collection row does not exist is placed by its own fields alone.
bool entry_placed_locked(std::optional<AiAccess> ai, bool hidden, std::optional<CollectionPlacement> collection);

// Whether an entry with these fields belongs in locked.sqlite: always false while it is not
// attached; otherwise entry_placed_locked with the collection row as stored.
Result<bool> entry_belongs_locked(Connection& conn, std::optional<AiAccess> ai, bool hidden,
                                  std::string_view collection_id);

// The rowid for an entry entering locked.sqlite: one above the largest there, never below
// kFirstLockedEntryRowid. Run it in the transaction that inserts the row.
Result<int64_t> next_locked_entry_rowid(Connection& conn);

// Whether an id is free of locked.sqlite while it is not attached. main.sqlite keeps nothing of
// the entries there but one mark: the greatest id (in byte order) that any entry placed in
// locked.sqlite has had. Every id above it is free; new ids are time-ordered (storage/ids.h), so
// a new one is above every id made before it. An id at or below the mark may name a locked
// entry, and a new entry under it would make a second row with that id, so it is refused until
// the key is back. Without the mark (a folder older than it, until the next open with the key)
// every id counts as taken while locked.sqlite holds anything.

// The key of that mark in main.sqlite's `meta`.
inline constexpr std::string_view kLockedEntryIdsKey = "locked_entry_ids_up_to";

// Inside the transaction that puts the entry into locked.sqlite: raises the mark to its id.
Result<void> note_entry_placed_locked(Connection& conn, std::string_view entry_id);

// With locked.sqlite attached: raises the mark to the greatest id there (an empty text when it
// holds no entry), so that a folder from before the mark gets one. A mark already at or above it
// is left alone without a write, so an open that changes nothing takes no write lock.
Result<void> note_locked_entry_ids(Connection& conn);

// Before a new entry row goes into main.sqlite: passes while locked.sqlite is attached (the
// caller has looked there) or when the id is free of it; otherwise refuses with notAllowed.
Result<void> check_new_entry_id(Connection& conn, std::string_view entry_id);

}  // namespace tw::core
