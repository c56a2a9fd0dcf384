// Carrying rows between main.sqlite and locked.sqlite: entries with all their rows, search rows,
// vectors and log lines; entries found in both files after an interruption; chats with their
// messages and file records; the log lines of chats and file records.
//
// A move is never part of the write that caused it. The moves run on the writer with no
// transaction open and open their own: per chunk a copy transaction, then a removal
// transaction. Marks in main.sqlite's meta ("locked_moving", "locked_side") are committed
// before the first chunk, so a move cut off by a crash is finished at the next open. Every
// table has the same columns in both files, and log lines keep their `seq`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/locked/locked_side_steps.h"
#include "core/tarnwick-core/locked/side.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

inline constexpr size_t kEntryMoveChunk = 500;
inline constexpr size_t kSideMoveChunk = 200;
inline constexpr std::string_view kLockedMovingKey = "locked_moving";

// A chat (with its messages) or a file record to carry across. `on_both`: a row with this id is
// in both files.
struct SideMove {
  std::string id;
  bool is_chat = false;
  bool to_locked = false;
  bool on_both = false;
  bool operator==(const SideMove&) const = default;
};

// Moves the entries in chunks; gives how many moved. An empty list writes nothing.
// `after_chunk_copied`, when set, is called between the copy and the removal transaction of
// every chunk (the engine's test hook of that moment).
Result<int64_t> move_entries(Connection& conn, const std::vector<EntryMove>& moves,
                             const std::function<void()>& after_chunk_copied = {});

// Deletes the entry's search rows, vector items, values, members, documents and entry row on
// `side`; its log lines there stay. Runs inside the caller's transaction.
Result<void> delete_entry_rows_on_side(Connection& conn, std::string_view entry_id, Side side);

// delete_entry_rows_on_side, then the entry's log lines on `side`.
Result<void> delete_entry_and_lines_on_side(Connection& conn, std::string_view entry_id, Side side);

// Keeps each entry, found with rows in both files, on the side the flags of its locked copy
// place it, carrying over the log lines the kept side lacks.
Result<void> repair_duplicate_entries(Connection& conn, const std::vector<std::string>& entry_ids);

// Moves chats and file records in chunks; gives how many moved.
Result<int64_t> move_chats_and_files(Connection& conn, const std::vector<SideMove>& moves);

// Moves every log line of main.log that belongs to a chat or a file record into locked.log;
// gives the number of lines moved.
Result<int64_t> move_side_log_lines(Connection& conn);

// The steps the engine's opening passes use (the seam of locked_side_steps.h).
const LockedSideSteps& side_steps();

}  // namespace tw::core
