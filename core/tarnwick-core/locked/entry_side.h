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

}  // namespace tw::core
