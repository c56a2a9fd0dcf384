// The removals a purge is made of, each one row change at a time through apply_row_changes, for
// a Writer whose purge mark (no_inverse) is set. None reads the item it removes nor checks the
// caller: the purge case has done both. Every step reads all rows of a query before it applies
// its first change, so no statement is stepped while its tables change.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/write/apply_row_changes.h"

namespace tw::core {

// The delete of the row of `Row`'s table keyed `key`, carrying no row.
template <class Row>
Result<void> delete_row(Writer& writer, std::string key) {
  return apply_row_changes(writer, RowChange(TableChange<Row>{RowOp::Delete, std::move(key), std::nullopt}));
}

// The first column of every row of `sql` (cached, one parameter bound to `id`), as texts.
Result<std::vector<std::string>> read_keys(Connection& conn, std::string_view sql, std::string_view id);

// The entry's values, members and documents, the relation members other entries hold to it, the
// entry row and its log lines; its sub-entries still attached become top-level entries of their
// collection (updatedAt now), their own state untouched.
Result<void> purge_entry(Writer& writer, std::string_view entry_id);
// purge_entry without the log lines, for a caller that removes the lines of many entries at
// once with delete_log_lines_of_entries.
Result<void> purge_entry_rows(Writer& writer, std::string_view entry_id);
// The log lines of the entries, in both files: one statement per file for the whole list.
Result<void> delete_log_lines_of_entries(Connection& conn, const std::vector<std::string>& entry_ids);
// Every chat in the Trash whose agent is the entry, incognito ones included.
Result<void> purge_agent_chats(Writer& writer, std::string_view entry_id);
// Every message of the chat, whatever its own state, then the chat.
Result<void> purge_chat(Writer& writer, std::string_view chat_id);
// The property's values, members, documents and property tags, then the property. The log stays.
Result<void> purge_property(Writer& writer, std::string_view property_id);

}  // namespace tw::core
