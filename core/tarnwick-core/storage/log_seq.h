// The log's sequence across main.sqlite and, when attached, locked.sqlite: one `seq` that is
// unique over both files and grows in commit order, so one cursor can walk them together.
//
// main.log numbers its lines by AUTOINCREMENT; locked.log has a plain integer key that the
// engine fills from next_log_seq, which also moves main's AUTOINCREMENT counter past the number
// it hands out. Every operation works on the given connection and on whichever of the two files
// is attached to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// Whether locked.sqlite is attached to `conn` as the schema "locked".
Result<bool> locked_attached(Connection& conn);

// The highest `seq` over main and, when attached, locked; 0 when both logs are empty.
Result<int64_t> max_log_seq(Connection& conn);

// Reserves the `seq` of a new locked.log line: one above both main's AUTOINCREMENT counter and
// the highest `seq` of either file, and stores it as main's counter, so no later line of
// either file gets it or a lower one. Must run inside the write transaction that inserts the
// line (otherwise another process could commit a higher `seq` first and the change feed would
// pass the line by); outside a transaction it refuses with an internal error and changes
// nothing.
Result<int64_t> next_log_seq(Connection& conn);

// The `hlc` of the line with the highest `seq` over both files; nothing when both are empty.
// The line is chosen by `seq`, never by comparing clock texts.
Result<std::optional<std::string>> last_log_hlc(Connection& conn);

// Which lines delete_log_lines_where removes: the engine's fixed conditions, never SQL text.
enum class LogLineFilter {
  Entry,       // entry_id = the id
  Collection,  // collection_id = the id
  Group,       // group_id = the id
};

// Deletes the lines that `filter` selects for `id` from main.log and, when attached, from
// locked.log; gives how many lines went. Run it inside the caller's write transaction so that
// both files change together.
Result<int64_t> delete_log_lines_where(Connection& conn, LogLineFilter filter, std::string_view id);

// The highest `seq` of the table `log` as the connection resolves the unqualified name
// (nothing when it is empty), with a failure handed back as SQLite's error, unconverted: used
// on databases that are not open as an engine, whose tables the caller lists by name.
SqlResult<std::optional<int64_t>> newest_log_seq_plain(Connection& conn);

}  // namespace tw::core
