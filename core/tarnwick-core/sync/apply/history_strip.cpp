/*
 * Works through the due notes in main.sync_purged and clears History of the items they name. A
 * note with a table name leads to strip_removed_item, which gathers the group's synced log lines
 * from the main and, if attached, the locked file, works out which rows belong to the item, scrubs
 * and rewrites those lines, and then deletes the log lines about the removed ids. A note without
 * one only waits for an acknowledgement. Every helper passes its error up, and the purge mark is
 * raised last, after all notes have gone through.
 */
#include "core/tarnwick-core/sync/apply/history_strip.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include "core/json/codec.h"
#include "core/json/value.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/storage_helpers.h"
#include "core/tarnwick-core/sync/apply/parents.h"
#include "core/tarnwick-core/sync/ops.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/write/purge_scrub.h"

namespace tw::core::sync {
namespace {

// One due note of main.sync_purged.
struct RemovalNote {
  int64_t id = 0;
  std::string tbl;  // empty for a removal made here
  std::string key;
  std::string group_id;
};

// One log line that sync wrote for a removal, as read from its file.
struct RemovalLogLine {
  std::string_view schema;  // "main" or "locked", a literal
  int64_t seq = 0;
};

// A note is due when `at` is no later than now minus the waiting time, so an age of exactly 30
// days counts. The rows are collected in full before any is handled, which lets the caller delete
// notes while it goes through them.
Result<std::vector<RemovalNote>> due_removal_notes(Connection& conn, int64_t now_ms) {
  auto st = prepare_cached(conn, "SELECT id, tbl, key, group_id FROM main.sync_purged WHERE at <= ?1 ORDER BY id");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {now_ms - kRemovalFinalAfterMs}, [](const Row& row) -> SqlResult<RemovalNote> {
    RemovalNote note;
    auto id = row.get<int64_t>(0);
    if (!id) return std::unexpected(std::move(id.error()));
    note.id = *id;
    // The pointers lead into the local note, so one loop fills the three text columns, and the
    // first that cannot be read fails the whole row.
    for (auto [position, out] : {std::pair{1, &note.tbl}, std::pair{2, &note.key}, std::pair{3, &note.group_id}}) {
      auto text = row.get<std::string>(position);
      if (!text) return std::unexpected(std::move(text.error()));
      *out = std::move(*text);
    }
    return note;
  }));
}

Result<void> forget_removal_note(Connection& conn, int64_t id) {
  return execute_cached(conn, "DELETE FROM main.sync_purged WHERE id = ?1", {id});
}

Result<json::Value> read_log_json(std::string_view text) {
  auto value = json::from_text<json::Value>(text);
  if (!value) return fail(stored_json_error(value.error().text()));
  return std::move(*value);
}

// The lines of the removal's group that sync wrote, main's first, each file's in query order.
Result<void> collect_removal_lines(Connection& conn, std::string_view group_id, std::vector<RemovalLogLine>& where,
                                   std::vector<DecodedLogLine>& decoded) {
  // A statement that names the locked schema cannot be prepared while that file is not attached,
  // so the second file is only asked when it is there.
  auto attached = locked_attached(conn);
  if (!attached) return fail(std::move(attached.error()));
  std::vector<std::string_view> schemas{"main"};
  if (*attached) schemas.push_back("locked");
  for (std::string_view schema : schemas) {
    auto st = prepare_cached(
        conn, fmt::format("SELECT seq, op_json, inverse_json FROM {}.log WHERE group_id = ?1 AND origin = ?2", schema));
    if (!st) return fail(std::move(st.error()));
    // The texts are copied out first and parsed after the query, which keeps JSON errors apart
    // from the SQL errors the row callback can return.
    struct RawLine {
      int64_t seq;
      std::string op;
      std::string inverse;
    };
    auto rows = mapped(query_rows(*st, {group_id, std::string_view("sync")}, [](const Row& row) -> SqlResult<RawLine> {
      auto seq = row.get<int64_t>(0);
      if (!seq) return std::unexpected(std::move(seq.error()));
      auto op = row.get<std::string>(1);
      if (!op) return std::unexpected(std::move(op.error()));
      auto inverse = row.get<std::string>(2);
      if (!inverse) return std::unexpected(std::move(inverse.error()));
      return RawLine{*seq, std::move(*op), std::move(*inverse)};
    }));
    if (!rows) return fail(std::move(rows.error()));
    for (const RawLine& raw : *rows) {
      auto op = read_log_json(raw.op);
      if (!op) return fail(std::move(op.error()));
      auto inverse = read_log_json(raw.inverse);
      if (!inverse) return fail(std::move(inverse.error()));
      where.push_back({schema, raw.seq});
      // Both vectors grow together, so the same index means the same log line; strip_removed_item
      // relies on this when it writes a line back.
      decoded.push_back({std::move(*op), std::move(*inverse)});
    }
  }
  return {};
}

// The plain ids among the removed keys (entries, collections and other items); the composite
// keys of values and members are not ids that other text would quote.
std::vector<std::string> removed_plain_ids(const RemovedRows& removed) {
  std::vector<std::string> ids;
  for (const auto& [table, key] : removed) {
    // The length limit keeps short keys out, since a few characters could turn up by chance in
    // unrelated text and cost a line its content.
    if (key.size() >= 16 && key.find(':') == std::string::npos) ids.push_back(key);
  }
  return ids;
}

// `list` must be a JSON array; both callers check that first.
void drop_removed_changes(json::Value& list, const RemovedRows& removed, std::span<const std::string> ids) {
  std::erase_if(list.as_array(),
                [&](const json::Value& change) { return purge_drops_row_change(removed, ids, change); });
}

// Takes the removed rows out of one line's op and inverse; a line that would still quote a
// removed id keeps nothing but the sync marker.
void scrub_removal_line(DecodedLogLine& line, const RemovedRows& removed, std::span<const std::string> ids,
                        const json::Value& marker) {
  // find gives a read-only view, so the rows are copied, filtered and set again.
  if (const json::Value* rows = line.op.find("rows"); rows && rows->is_array()) {
    json::Value kept = *rows;
    drop_removed_changes(kept, removed, ids);
    line.op.set("rows", std::move(kept));
  }
  if (line.inverse.is_array()) drop_removed_changes(line.inverse, removed, ids);
  // Checked apart from the rows, so that a line whose command alone names the item keeps its other
  // row changes.
  if (const json::Value* command = line.op.find("command"); command && json_mentions_any(ids, *command)) {
    line.op.set("command", marker);
  }
  // Catches what filtering could not reach, such as a kept row whose text quotes a removed id, or
  // an inverse that is not an array. Op and inverse are emptied together, so neither is left
  // describing a change the other no longer holds.
  if (json_mentions_any(ids, line.op) || json_mentions_any(ids, line.inverse)) {
    line.op = json::Value(json::Object{{"command", marker}, {"rows", json::Value(json::Array{})}});
    line.inverse = json::Value(json::Array{});
  }
}

Result<void> rewrite_log_line(Connection& conn, const RemovalLogLine& where, const std::string& op,
                              const std::string& inverse) {
  return execute_cached(conn, fmt::format("UPDATE {}.log SET op_json = ?1, inverse_json = ?2 WHERE seq = ?3", where.schema),
                        {op, inverse, where.seq});
}

// Takes one item that sync removed out of History: scrubs the group's synced lines and deletes
// every line about the removed entries and collections.
Result<void> strip_removed_item(Connection& conn, const RemovalNote& note) {
  std::vector<RemovalLogLine> where;
  std::vector<DecodedLogLine> lines;
  if (auto r = collect_removal_lines(conn, note.group_id, where, lines); !r) return r;

  // Worked out from all lines of the group together and before any is scrubbed, because scrubbing
  // takes away the very row changes that show what hangs off the item.
  const RemovedRows removed = rows_hanging_off(line_row_changes(lines), note.tbl, note.key);
  const std::vector<std::string> ids = removed_plain_ids(removed);
  const json::Value marker = command_to_value(sync_placeholder_command());

  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string op_before = json::to_json(lines[i].op);
    const std::string inverse_before = json::to_json(lines[i].inverse);
    scrub_removal_line(lines[i], removed, ids, marker);
    std::string op_after = json::to_json(lines[i].op);
    std::string inverse_after = json::to_json(lines[i].inverse);
    // Compares the serialised forms from before and after, not the stored text, so an unaffected
    // line keeps its stored text down to the spacing.
    if (op_after == op_before && inverse_after == inverse_before) continue;
    if (auto r = rewrite_log_line(conn, where[i], op_after, inverse_after); !r) return r;
  }

  for (const std::string& id : ids) {
    // The ids no longer carry their table name, so each is tried both as an entry and as a
    // collection.
    for (LogLineFilter filter : {LogLineFilter::Entry, LogLineFilter::Collection}) {
      if (auto r = delete_log_lines_where(conn, filter, id); !r) return fail(std::move(r.error()));
    }
  }
  return {};
}

// A removal made here is done with once the cloud holds the line that carried it.
Result<bool> removal_made_here_acknowledged(Connection& conn, const RemovalNote& note) {
  auto acked = sync_state_get_number(conn, SyncStateKey::kCaughtAcked);
  if (!acked) return fail(std::move(acked.error()));
  return *acked >= removal_note_line(note.group_id);
}

}  // namespace

uint64_t removal_note_line(std::string_view group_id) {
  constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
  // std::from_chars takes no plus sign, so one is removed first. Of "++1" a sign remains, which
  // makes the parse fail, as a minus sign does for an unsigned number.
  if (group_id.starts_with('+')) group_id.remove_prefix(1);
  if (group_id.empty()) return kNever;
  uint64_t n = 0;
  const char* end = group_id.data() + group_id.size();
  auto [stop, ec] = std::from_chars(group_id.data(), end, n);
  // An overflow sets `ec`, while "12a" parses as 12 but stops before the end; both must give
  // kNever.
  if (ec != std::errc() || stop != end) return kNever;
  return n;
}

Result<uint64_t> strip_purged_removals(Connection& conn, int64_t now_ms) {
  auto exists = main_table_exists(conn, "sync_purged");
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return uint64_t{0};

  auto notes = due_removal_notes(conn, now_ms);
  if (!notes) return fail(std::move(notes.error()));
  uint64_t stripped = 0;
  // Set only when an item was stripped or a removal made here was acknowledged. A note whose item
  // exists again goes without setting it, so such a note alone does not move the purge mark.
  bool handled = false;
  for (const RemovalNote& note : *notes) {
    if (note.tbl.empty()) {
      auto acked = removal_made_here_acknowledged(conn, note);
      if (!acked) return fail(std::move(acked.error()));
      // The note stays in the table and is looked at again by the next run.
      if (!*acked) continue;
      if (auto r = forget_removal_note(conn, note.id); !r) return fail(std::move(r.error()));
      handled = true;
      continue;
    }
    // If the item's row exists again, its History is left alone and only the note goes.
    auto row = load_row_json(conn, note.tbl, note.key);
    if (!row) return fail(std::move(row.error()));
    if (!*row) {
      if (auto r = strip_removed_item(conn, note); !r) return fail(std::move(r.error()));
      ++stripped;
      handled = true;
    }
    if (auto r = forget_removal_note(conn, note.id); !r) return fail(std::move(r.error()));
  }

  if (handled) {
    auto pulled = sync_state_get_number(conn, SyncStateKey::kPulled);
    if (!pulled) return fail(std::move(pulled.error()));
    auto purge_upto = sync_state_get_number(conn, SyncStateKey::kPurgeUpto);
    if (!purge_upto) return fail(std::move(purge_upto.error()));
    // The mark only moves up: with 500 pulled and a mark of 400 it becomes 500, while a mark
    // already at or above the pulled number stays.
    if (*pulled > *purge_upto) {
      if (auto r = sync_state_set(conn, SyncStateKey::kPurgeUpto, std::to_string(*pulled)); !r) {
        return fail(std::move(r.error()));
      }
    }
  }
  return stripped;
}

}  // namespace tw::core::sync
