// Bringing a cached copy up to date from the log lines written since its seq: the row changes
// are sorted by table, only the tables and entries they touched are read again, and the copy is
// patched to equal what a fresh load of the same collections would give. Whenever a change
// could alter which entries belong in the copy in a way the patch does not follow (a move, a
// purged property, a new formula collection, more than 5,000 row changes), the refresh gives up
// and the cache loads the copy again.
#pragma once

#include <cstdint>

#include "core/schema/error.h"
#include "core/tarnwick-core/read/read_cache.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

inline constexpr size_t kMaxPatchedRowChanges = 5000;

enum class RefreshOutcome { Done, GaveUp };

// Patches `copy` from the lines above its seq; `current_seq` is the log's highest seq as the
// caller read it in the same transaction. Moves the copy's seq only when done; on an error or
// when it gives up, the seq stays and the copy's rows are part patched: load the copy again.
// When done, `changed` (if given) lists what the patch did to the rows. Properties whose rows no
// line changed keep their decoded configs.
Result<RefreshOutcome> refresh_from_log(CachedRows& copy, Connection& conn, int64_t current_seq,
                                        RowsChanged* changed = nullptr);

// Whether any entry, in the Trash or not, names the entry as parent.
Result<bool> entry_has_children(Connection& conn, std::string_view entry_id);

}  // namespace tw::core
