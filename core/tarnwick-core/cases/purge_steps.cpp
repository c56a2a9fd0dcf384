/*
 * Turns each purge into an ordered run of single-row deletes. A read first collects the row keys
 * into a vector, each with a letter for its table, and delete_lettered_rows then sends them one by
 * one to the matching delete_row. The item's own row goes last, after the rows that hang on it.
 * Log lines are the exception: they are removed by SQL straight on the connection. The first error
 * ends a step and goes back to the caller, with the changes made before it not taken back here.
 */
#include "core/tarnwick-core/cases/purge_steps.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "core/json/codec.h"
#include "core/tarnwick-core/locked/side.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core {
namespace {

// Rows of (letter, key) from one of the UNION ALL reads.
Result<std::vector<std::pair<std::string, std::string>>> read_lettered_keys(Connection& conn, std::string_view sql,
                                                                            std::string_view id) {
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {id}, [](const Row& row) -> SqlResult<std::pair<std::string, std::string>> {
    auto letter = row.get<std::string>(0);
    if (!letter) return std::unexpected(std::move(letter.error()));
    auto key = row.get<std::string>(1);
    if (!key) return std::unexpected(std::move(key.error()));
    return std::pair{std::move(*letter), std::move(*key)};
  }));
}

// Every row that goes with an entry, in the order they go: its values, its members, its
// documents, then the relation members other entries hold to it. A relation of the entry to
// itself comes twice; its second delete finds nothing and records nothing.
constexpr std::string_view kEntryRowKeys =
    "SELECT 'v', entry_id || ':' || property_id FROM value WHERE entry_id = ?1 "
    "UNION ALL SELECT 'm', entry_id || ':' || property_id || ':' || kind || ':' || member_id FROM value_member "
    "WHERE entry_id = ?1 "
    "UNION ALL SELECT 'd', entry_id || ':' || property_id FROM document WHERE entry_id = ?1 "
    "UNION ALL SELECT 'm', entry_id || ':' || property_id || ':' || kind || ':' || member_id FROM value_member "
    "WHERE member_id = ?1 AND kind = 'relation'";
// The texts must have the form delete_row expects as a key: a value of entry e1 under property p1
// gives "e1:p1", and tag t1 on p1 gives "p1:t1". This is the only read that yields the letter 't'.
constexpr std::string_view kPropertyRowKeys =
    "SELECT 'v', entry_id || ':' || property_id FROM value WHERE property_id = ?1 "
    "UNION ALL SELECT 'm', entry_id || ':' || property_id || ':' || kind || ':' || member_id FROM value_member "
    "WHERE property_id = ?1 "
    "UNION ALL SELECT 'd', entry_id || ':' || property_id FROM document WHERE property_id = ?1 "
    "UNION ALL SELECT 't', property_id || ':' || tag_id FROM property_tag WHERE property_id = ?1";

// Indexed by Side; ?1 is a JSON array of entry ids.
constexpr std::string_view kDeleteLinesOfEntries[] = {
    "DELETE FROM main.log WHERE entry_id IN (SELECT value FROM json_each(?1))",
    "DELETE FROM locked.log WHERE entry_id IN (SELECT value FROM json_each(?1))"};

// Deletes the rows keyed by one of the lettered reads: "v" values, "m" members, "d" documents,
// "t" property tags.
Result<void> delete_lettered_rows(Writer& writer, std::vector<std::pair<std::string, std::string>>& keys) {
  // The keys are moved out, so the vector is spent after this call.
  for (auto& [letter, key] : keys) {
    Result<void> r;
    if (letter == "v") {
      r = delete_row<ValueRow>(writer, std::move(key));
    } else if (letter == "m") {
      r = delete_row<ValueMemberRow>(writer, std::move(key));
    } else if (letter == "d") {
      r = delete_row<DocumentRow>(writer, std::move(key));
    } else {
      // Any letter not named above lands here, so a new letter in the reads needs its own branch
      // or its keys would go to the property tag table.
      r = delete_row<PropertyTagRow>(writer, std::move(key));
    }
    if (!r) return r;
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> read_keys(Connection& conn, std::string_view sql, std::string_view id) {
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {id}, column<std::string>(0)));
}

// Works in three stages: rows that belong to the entry or point at it, then its sub-entries, then
// the entry row itself.
Result<void> purge_entry_rows(Writer& writer, std::string_view entry_id) {
  Connection& conn = writer.connection();
  auto keys = read_lettered_keys(conn, kEntryRowKeys, entry_id);
  if (!keys) return fail(std::move(keys.error()));
  if (auto r = delete_lettered_rows(writer, *keys); !r) return r;

  // Built once, on the first call. The column list and map_entry_row belong together, since the
  // mapper reads the columns by their place.
  static const std::string kChildren = fmt::format("SELECT {} FROM entry WHERE parent_id = ?1", kEntryColumns);
  auto st = prepare_cached(conn, kChildren);
  if (!st) return fail(std::move(st.error()));
  auto children = mapped(query_rows(*st, {entry_id}, map_entry_row));
  if (!children) return fail(std::move(children.error()));
  // The query has no condition on deleted_at, so sub-entries in the Trash are detached as well as
  // live ones.
  for (EntryRow& child : *children) {
    child.parent_id.reset();
    child.updated_at = writer.at;
    if (auto r = apply_row_changes(writer, put_entry_change(std::move(child))); !r) return r;
  }

  return delete_row<EntryRow>(writer, std::string(entry_id));
}

// The rows go first, and the log lines only once all of those changes have succeeded.
Result<void> purge_entry(Writer& writer, std::string_view entry_id) {
  if (auto r = purge_entry_rows(writer, entry_id); !r) return r;
  auto lines = delete_log_lines_where(writer.connection(), LogLineFilter::Entry, entry_id);
  if (!lines) return fail(std::move(lines.error()));
  return {};
}

Result<void> delete_log_lines_of_entries(Connection& conn, const std::vector<std::string>& entry_ids) {
  if (entry_ids.empty()) return {};
  auto attached = locked_attached(conn);
  if (!attached) return fail(std::move(attached.error()));
  // The whole list is bound as one JSON text, such as ["e1","e2"], so the SQL stays the same for
  // any number of ids and the cached statement can be reused.
  const std::string ids = json::to_json(entry_ids);
  // Main comes first, so the break for a database without the locked file leaves the loop with the
  // main log already done. The SQL array must keep the order of the Side values.
  for (Side side : {Side::Main, Side::Locked}) {
    if (side == Side::Locked && !*attached) break;
    if (auto r = execute_cached(conn, kDeleteLinesOfEntries[static_cast<size_t>(side)], {ids}); !r) return r;
  }
  return {};
}

// Chats of this agent that are not in the Trash are left alone, and still name the entry as their
// agent.
Result<void> purge_agent_chats(Writer& writer, std::string_view entry_id) {
  auto chats = read_keys(writer.connection(),
                         "SELECT id FROM chat WHERE agent_entry_id = ?1 AND deleted_at IS NOT NULL", entry_id);
  if (!chats) return fail(std::move(chats.error()));
  for (const std::string& chat : *chats) {
    if (auto r = purge_chat(writer, chat); !r) return r;
  }
  return {};
}

Result<void> purge_chat(Writer& writer, std::string_view chat_id) {
  auto messages = read_keys(writer.connection(), "SELECT id FROM chat_message WHERE chat_id = ?1", chat_id);
  if (!messages) return fail(std::move(messages.error()));
  for (std::string& message : *messages) {
    if (auto r = delete_row<ChatMessageRow>(writer, std::move(message)); !r) return r;
  }
  return delete_row<ChatRow>(writer, std::string(chat_id));
}

// Unlike purge_entry_rows this has no sub-rows to detach, and the entries that used the property
// keep their own rows.
Result<void> purge_property(Writer& writer, std::string_view property_id) {
  auto keys = read_lettered_keys(writer.connection(), kPropertyRowKeys, property_id);
  if (!keys) return fail(std::move(keys.error()));
  if (auto r = delete_lettered_rows(writer, *keys); !r) return r;
  return delete_row<PropertyRow>(writer, std::string(property_id));
}

}  // namespace tw::core
