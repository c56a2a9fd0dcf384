// Work on whole database files rather than rows: consistent copies of main.sqlite and of the
// encrypted locked.sqlite into new files (the export archive, the safety copy taken before
// rows first move), the checkpoint of every attached write-ahead log, and the compaction after
// the first move of rows from main.sqlite into locked.sqlite.
//
// The copies open connections of their own (open_connection, set_connection_pragmas), so they
// see the last committed state, never disturb the engine's writer or reader, and wait at most
// the busy time-out for locks held elsewhere. Key material is never printed or put in an error.
#pragma once

#include <filesystem>

#include "core/schema/error.h"
#include "core/tarnwick-core/locked/locked_key.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// Copies the committed state of `folder`/main.sqlite into a new plain file at `destination`.
// A destination that exists and is not empty is refused by SQLite and left as it was.
Result<void> copy_main_database(const std::filesystem::path& folder, const std::filesystem::path& destination);

// Copies `folder`/locked.sqlite into `destination`, encrypted with the same key and carrying
// the locked schema version, so the copy opens exactly as locked.sqlite does. An existing
// destination (with its journal files) is replaced; one that is locked.sqlite itself is refused.
// A wrong key fails before the destination is created. After a later failure the partly
// written destination is left.
Result<void> copy_locked_database(const std::filesystem::path& folder, const LockedKey& key,
                                  const std::filesystem::path& destination);

// Checkpoints and truncates the write-ahead logs of main, vec and locked on `conn`, as far as
// they are attached. Failures are ignored: checkpointing only saves space.
void checkpoint_all(Connection& conn);

// Shrinks the files after the first move of rows into locked.sqlite: merges the word index,
// checkpoints on `writer`, then rebuilds main.sqlite and vectors.sqlite (where it exists) on
// connections of their own. A file that cannot be rebuilt is named in a warning on standard
// error and the other is still done. `writer` must have no open transaction, or the rebuilds
// wait for it until the busy time-out.
void compact_after_first_move(Connection& writer, const std::filesystem::path& folder);

}  // namespace tw::core
