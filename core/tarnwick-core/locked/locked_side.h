// Where rows live between main.sqlite and locked.sqlite, and the pass that sorts chats and file
// records to their side.
//
// Every row of an entry closed to AI or hidden, and every chat and file record that belongs to
// such an entry, lives in locked.sqlite; everything else in main.sqlite. Collections,
// properties, tags, settings and global collections stay in main.sqlite. Placement is derived:
// the rules are evaluated from the rows each time. While locked.sqlite is not attached every row
// is in main.sqlite and nothing is ever listed for a move.
//
// Everything runs on the writer connection while its owner holds it; the lookups see the
// caller's own uncommitted rows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/locked/entry_side.h"
#include "core/tarnwick-core/locked/locked_side_steps.h"
#include "core/tarnwick-core/locked/side.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The meta mark of main.sqlite that says whether chats and file records are sorted: no row
// (never sorted), "moving" (a step is under way or was cut off) or "1" (sorted).
inline constexpr std::string_view kLockedSideKey = "locked_side";
inline constexpr std::string_view kLockedSideSorted = "1";
inline constexpr std::string_view kLockedSideMoving = "moving";

// What a write touched, for the entry moves after its commit.
struct MoveScope {
  std::set<std::string> entries;
  std::set<std::string> collections;
};

// A write added (`added`) or removed a reference from an entry to a file record.
struct FileRefChange {
  std::string entry_id;
  std::string attachment_id;
  bool added = false;
};

// What a write touched, for the quick check of chats and file records after its commit.
struct SideTouches {
  std::vector<FileRefChange> file_refs;
  // Each chat whose rows the write stored, with the texts (message parts) stored with them.
  std::map<std::string, std::vector<std::string>> chats;
};

// Whether a row with this id is in locked.sqlite's table (attached or not: the caller knows).
Result<bool> row_in_locked(Connection& conn, RowTable table, std::string_view id);

// The file that holds the row of `table` (Attachment or Chat) with this id, main asked first.
Result<std::optional<Side>> row_schema(Connection& conn, RowTable table, std::string_view id);

// The file into which the entry's rows are written: where the entry is when it is in
// locked.sqlite, else where the placement rule puts its stored row (main for an unknown id).
Result<Side> entry_write_schema(Connection& conn, std::string_view entry_id);

// Whether the entry row stored on `side` (both files when none) belongs in locked.sqlite by its
// own flags and its collection's; nothing when there is no such row.
Result<std::optional<bool>> stored_entry_belongs_locked(Connection& conn, std::optional<Side> side,
                                                        std::string_view entry_id);

// Every entry on the wrong side, within the scope (or all entries), in the order to move them.
Result<std::vector<EntryMove>> entries_to_move_sides(Connection& conn, const std::optional<MoveScope>& scope);

// Removes locked.sqlite's value, member and document rows of a deleted property (main.sqlite's go
// through foreign keys).
Result<void> delete_locked_property_rows(Connection& conn, std::string_view property_id);

// Removes every locked entry of a deleted collection with all its rows and log lines.
Result<void> delete_locked_entries_of_collection(Connection& conn, std::string_view collection_id);

// The number of entries in locked.sqlite (0 while it is not attached).
Result<int64_t> count_locked_entries(Connection& conn);

// The quick check after a committed write: runs the full pass when a touched chat or file
// record may now be on the wrong side (always when `full`). Gives how many chats and file
// records moved.
Result<int64_t> settle_locked_side_after_write(Connection& conn, const SideTouches& touches, bool full);

// The full pass: computes where every chat and file record belongs, moves the misplaced ones
// (and, with `mark_missing`, the log lines of chats and file records), then marks the side
// sorted. `folders` only from the open step (safety copy, compaction). Needs locked attached.
Result<int64_t> locked_side_scrub(Connection& conn, const std::optional<SideFolders>& folders, bool mark_missing);

}  // namespace tw::core
