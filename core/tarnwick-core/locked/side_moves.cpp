/*
 * Moves entries, chats, attachments and log lines between main.sqlite and the attached
 * locked.sqlite. A move runs in two committed steps, a copy to the target and then a delete on the
 * source, so a stop in between leaves a row in both files rather than in neither. Copying an entry
 * first clears its rows on the target, so a move can be repeated, and repair_duplicate_entries
 * settles entries that are on both sides. A mark written before the first copy records that a move
 * has begun. The SQL text is built once per side and shared by the functions, which need one
 * connection with both files attached.
 */
#include "core/tarnwick-core/locked/side_moves.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "core/tarnwick-core/locked/entry_side.h"
#include "core/tarnwick-core/locked/locked_database.h"
#include "core/tarnwick-core/locked/locked_side.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/storage/data_copy.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/vectors.h"
#include "core/tarnwick-core/write/search_rows.h"

namespace tw::core {
namespace {

Side other(Side s) { return s == Side::Main ? Side::Locked : Side::Main; }

// The statements that name one side; built once from the two fixed side names.
struct OnSide {
  // In each statement ?1 is the entry id. The log statement stands apart:
  // delete_entry_rows_on_side leaves it out, and delete_entry_and_lines_on_side adds it.
  std::string entry_rowid, vectors, value, member, document, entry, log;
};

OnSide make_on_side(Side side) {
  const std::string_view s = side_name(side);
  OnSide o;
  o.entry_rowid = fmt::format("SELECT rowid FROM {}.entry WHERE id = ?1", s);
  // Vector items of plain entries live in vectors.sqlite ("vec"), those of locked entries in
  // locked.sqlite.
  o.vectors = fmt::format("DELETE FROM {}.vec_item WHERE entry_id = ?1", side == Side::Locked ? "locked" : "vec");
  o.value = fmt::format("DELETE FROM {}.value WHERE entry_id = ?1", s);
  o.member = fmt::format("DELETE FROM {}.value_member WHERE entry_id = ?1", s);
  o.document = fmt::format("DELETE FROM {}.document WHERE entry_id = ?1", s);
  o.entry = fmt::format("DELETE FROM {}.entry WHERE id = ?1", s);
  o.log = fmt::format("DELETE FROM {}.log WHERE entry_id = ?1", s);
  return o;
}

const OnSide& on_side(Side side) {
  // The array is indexed by the numeric value of Side, so its order must follow the enum: Main is
  // 0 and Locked is 1. The static lives until the program ends, so the returned reference stays
  // valid.
  static const std::array<OnSide, 2> all = {make_on_side(Side::Main), make_on_side(Side::Locked)};
  return all[static_cast<size_t>(side)];
}

// The statements that copy from one side to the other, by target side.
struct Copy {
  std::string entry, value, member, document, log, keep_log;
  std::string chat, chat_messages, attachment;
  std::string drop_chat_messages, drop_chat, drop_attachment;  // on the source side
};

// With Side::Locked as the target, entry becomes "INSERT INTO locked.entry SELECT * FROM
// main.entry WHERE id = ?1", and the drop statements name main. SELECT * pairs columns by
// position, so a table must have the same columns in the same order in both files; a schema change
// has to reach both.
Copy make_copy(Side target) {
  const std::string_view t = side_name(target);
  const std::string_view s = side_name(other(target));
  Copy c;
  c.entry = fmt::format("INSERT INTO {}.entry SELECT * FROM {}.entry WHERE id = ?1", t, s);
  c.value = fmt::format("INSERT INTO {}.value SELECT * FROM {}.value WHERE entry_id = ?1", t, s);
  c.member = fmt::format("INSERT INTO {}.value_member SELECT * FROM {}.value_member WHERE entry_id = ?1", t, s);
  c.document = fmt::format("INSERT INTO {}.document SELECT * FROM {}.document WHERE entry_id = ?1", t, s);
  // OR IGNORE keeps a line that is already on the target, since copy_entry does not clear the log
  // there before copying.
  c.log = fmt::format("INSERT OR IGNORE INTO {}.log SELECT * FROM {}.log WHERE entry_id = ?1", t, s);
  // OR REPLACE lets a repeated move overwrite the chat, message and attachment rows an earlier,
  // cut-off copy left behind; nothing clears the target first, as is done for entries.
  c.chat = fmt::format("INSERT OR REPLACE INTO {}.chat SELECT * FROM {}.chat WHERE id = ?1", t, s);
  c.chat_messages =
      fmt::format("INSERT OR REPLACE INTO {}.chat_message SELECT * FROM {}.chat_message WHERE chat_id = ?1", t, s);
  c.attachment = fmt::format("INSERT OR REPLACE INTO {}.attachment SELECT * FROM {}.attachment WHERE id = ?1", t, s);
  c.drop_chat_messages = fmt::format("DELETE FROM {}.chat_message WHERE chat_id = ?1", s);
  c.drop_chat = fmt::format("DELETE FROM {}.chat WHERE id = ?1", s);
  c.drop_attachment = fmt::format("DELETE FROM {}.attachment WHERE id = ?1", s);
  return c;
}

const Copy& copy_into(Side target) {
  static const std::array<Copy, 2> all = {make_copy(Side::Main), make_copy(Side::Locked)};
  return all[static_cast<size_t>(target)];
}


// Opens no transaction of its own and leaves the source untouched; move_entries runs it inside the
// copy transaction of a chunk and deletes the source rows in a later one.
Result<void> copy_entry(Connection& conn, const EntryMove& move) {
  const Side target = move.to_locked ? Side::Locked : Side::Main;
  const Copy& sql = copy_into(target);
  const std::string_view id = move.entry_id;
  // Rows a cut-off move left on the target are replaced; its log lines there stay.
  if (auto r = delete_entry_rows_on_side(conn, id, target); !r) return r;
  int64_t rowid = 0;
  // The new rowid is asked for before the insert, so the row being placed cannot influence the
  // answer. A move to main skips this and keeps the rowid SQLite assigns.
  if (move.to_locked) {
    auto next = next_locked_entry_rowid(conn);
    if (!next) return fail(std::move(next.error()));
    rowid = *next;
  }
  if (auto r = execute_cached(conn, sql.entry, {id}); !r) return r;
  if (move.to_locked) {
    // SELECT * does not carry the rowid over, so the insert gave the row one of SQLite's choosing;
    // this sets the one picked above. It has to happen before the search rows are made, because
    // those are found by rowid when they are erased.
    if (auto r = execute_cached(conn, "UPDATE locked.entry SET rowid = ?2 WHERE id = ?1", {id, rowid}); !r) return r;
    if (auto r = note_entry_placed_locked(conn, id); !r) return r;
  }
  // Vector items are not copied. They go with the source rows, and move_entries queues the entry
  // for embedding again.
  for (const std::string* table : {&sql.value, &sql.member, &sql.document}) {
    if (auto r = execute_cached(conn, *table, {id}); !r) return r;
  }
  if (auto r = execute_cached(conn, sql.log, {id}); !r) return r;
  // Comes last, when the entry has its final rowid and its values, members and documents are in
  // place on the target.
  return entry_search_rows(conn, id, target);
}

Result<void> set_mark(Connection& conn, std::string_view key, std::string_view value) {
  return meta_set(conn, key, value);
}

}  // namespace

// Deletes what one side holds of an entry except its log lines. An entry without a row there is no
// error: the search rows are skipped, and the other deletes still run and clear any leftovers.
Result<void> delete_entry_rows_on_side(Connection& conn, std::string_view entry_id, Side side) {
  const OnSide& sql = on_side(side);
  auto st = prepare_cached(conn, sql.entry_rowid);
  if (!st) return fail(std::move(st.error()));
  // The rowid must be read before the entry row is deleted below, because the search rows are
  // erased by rowid and not by id.
  auto rowid = mapped(query_row_optional(*st, {entry_id}, column<int64_t>(0)));
  if (!rowid) return fail(std::move(rowid.error()));
  if (*rowid) {
    if (auto r = erase_entry_search_rows(conn, side, **rowid); !r) return r;
  }
  for (const std::string* each : {&sql.vectors, &sql.value, &sql.member, &sql.document, &sql.entry}) {
    if (auto r = execute_cached(conn, *each, {entry_id}); !r) return r;
  }
  return {};
}

Result<void> delete_entry_and_lines_on_side(Connection& conn, std::string_view entry_id, Side side) {
  if (auto r = delete_entry_rows_on_side(conn, entry_id, side); !r) return r;
  return execute_cached(conn, on_side(side).log, {entry_id});
}

// Returns the number of moves asked for, or 0 for an empty list, which writes no mark. On an error
// the chunks already committed stay moved.
Result<int64_t> move_entries(Connection& conn, const std::vector<EntryMove>& moves,
                             const std::function<void()>& after_chunk_copied) {
  if (moves.empty()) return int64_t{0};
  // Written before the first copy and set to "0" only after the last step, so every early return
  // in between leaves it at "1".
  if (auto r = set_mark(conn, kLockedMovingKey, "1"); !r) return fail(std::move(r.error()));
  const auto started = std::chrono::steady_clock::now();

  // Chunks bound the size of each transaction. If kEntryMoveChunk were 100, 250 moves would run as
  // 0 to 99, 100 to 199 and 200 to 249, with std::min cutting the last one short.
  for (size_t from = 0; from < moves.size(); from += kEntryMoveChunk) {
    const size_t to = std::min(moves.size(), from + kEntryMoveChunk);
    auto copied = in_immediate_transaction(conn, [&]() -> Result<void> {
      for (size_t i = from; i < to; ++i) {
        if (auto r = copy_entry(conn, moves[i]); !r) return r;
      }
      return {};
    });
    if (!copied) return fail(std::move(copied.error()));
    trace_open("  a chunk copied", started);
    // Runs between the two commits, when the entries of this chunk are in both files. An empty
    // function is skipped.
    if (after_chunk_copied) after_chunk_copied();

    auto removed = in_immediate_transaction(conn, [&]() -> Result<void> {
      for (size_t i = from; i < to; ++i) {
        // The source is the opposite of the target copy_entry used for the same move. The log
        // lines can go too, as they were copied with the entry.
        const Side source = moves[i].to_locked ? Side::Main : Side::Locked;
        if (auto r = delete_entry_and_lines_on_side(conn, moves[i].entry_id, source); !r) return r;
      }
      return {};
    });
    if (!removed) return fail(std::move(removed.error()));
    trace_open("  a chunk removed", started);
  }

  // One transaction for all of them: each on its own would be a commit, with its sync, per entry.
  auto queued = in_immediate_transaction(conn, [&]() -> Result<void> {
    // The entries' vector items were deleted with their source rows, so each one needs embedding
    // anew on its new side.
    for (const EntryMove& m : moves) {
      if (auto r = queue_for_embedding(conn, m.entry_id); !r) return r;
    }
    return {};
  });
  if (!queued) return fail(std::move(queued.error()));
  (void)delete_unused_vectors(conn);
  if (auto r = set_mark(conn, kLockedMovingKey, "0"); !r) return fail(std::move(r.error()));
  checkpoint_all(conn);
  return static_cast<int64_t>(moves.size());
}

// Every id must have its rows in both files: only log lines are carried over to the side that is
// kept, and all else on the other side is deleted uncopied. One transaction covers the whole list,
// so a failure undoes all of it.
Result<void> repair_duplicate_entries(Connection& conn, const std::vector<std::string>& entry_ids) {
  return in_immediate_transaction(conn, [&]() -> Result<void> {
    for (const std::string& id : entry_ids) {
      // The flags of the locked copy decide; no row there keeps the locked side.
      auto belongs = stored_entry_belongs_locked(conn, Side::Locked, id);
      if (!belongs) return fail(std::move(belongs.error()));
      const Side keep = belongs->value_or(true) ? Side::Locked : Side::Main;
      // Must come before the delete, which takes the log lines of the losing side with it. The
      // kept side then holds the lines of both.
      if (auto r = execute_cached(conn, copy_into(keep).log, {id}); !r) return r;
      if (auto r = delete_entry_and_lines_on_side(conn, id, other(keep)); !r) return r;
      if (auto r = entry_search_rows(conn, id, keep); !r) return r;
      if (auto r = queue_for_embedding(conn, id); !r) return r;
    }
    return {};
  });
}

Result<int64_t> move_chats_and_files(Connection& conn, const std::vector<SideMove>& moves) {
  if (moves.empty()) return int64_t{0};
  // The mark still reads kLockedSideMoving on return, after success as well; this function does
  // not clear it.
  if (auto r = set_mark(conn, kLockedSideKey, kLockedSideMoving); !r) return fail(std::move(r.error()));
  for (size_t from = 0; from < moves.size(); from += kSideMoveChunk) {
    const size_t to = std::min(moves.size(), from + kSideMoveChunk);
    // Copy: where a row is in both files, the copy in main.sqlite wins in both directions.
    auto copied = in_immediate_transaction(conn, [&]() -> Result<void> {
      for (size_t i = from; i < to; ++i) {
        const SideMove& m = moves[i];
        // For a row in both files going to main, the main copy already wins, so nothing is copied
        // and the second transaction just drops the locked one. Going to locked, OR REPLACE writes
        // the main row over the locked one.
        if (!m.to_locked && m.on_both) continue;
        const Copy& sql = copy_into(m.to_locked ? Side::Locked : Side::Main);
        if (m.is_chat) {
          if (auto r = execute_cached(conn, sql.chat, {m.id}); !r) return r;
          if (auto r = execute_cached(conn, sql.chat_messages, {m.id}); !r) return r;
        } else if (auto r = execute_cached(conn, sql.attachment, {m.id}); !r) {
          return r;
        }
      }
      return {};
    });
    if (!copied) return fail(std::move(copied.error()));
    auto removed = in_immediate_transaction(conn, [&]() -> Result<void> {
      for (size_t i = from; i < to; ++i) {
        const SideMove& m = moves[i];
        // The same lookup by target as in the copy step; the drop statements in it name the source
        // side.
        const Copy& sql = copy_into(m.to_locked ? Side::Locked : Side::Main);
        if (m.is_chat) {
          if (auto r = execute_cached(conn, sql.drop_chat_messages, {m.id}); !r) return r;
          if (auto r = execute_cached(conn, sql.drop_chat, {m.id}); !r) return r;
        } else if (auto r = execute_cached(conn, sql.drop_attachment, {m.id}); !r) {
          return r;
        }
      }
      return {};
    });
    if (!removed) return fail(std::move(removed.error()));
  }
  return static_cast<int64_t>(moves.size());
}

namespace {

// The log lines of chats and file records: the quick text filter, then the commands on them,
// their purges and row times, or row changes that touch their tables.
constexpr std::string_view kSideLines =
    "INSERT INTO temp.tw_side_lines SELECT seq FROM main.log\n"
    "WHERE (instr(op_json, 'hat') > 0 OR instr(op_json, 'ttachment') > 0)\n"
    "  AND (json_extract(op_json, '$.command.op') IN ('createChat', 'updateChat', 'appendMessage', 'deleteChat', "
    "'restoreChat', 'addAttachment', 'updateAttachment')\n"
    "    OR (json_extract(op_json, '$.command.op') = 'purge' AND json_extract(op_json, '$.command.kind') IN ('chat', "
    "'attachment'))\n"
    "    OR (json_extract(op_json, '$.command.op') = 'setRowTimes'\n"
    "        AND json_extract(op_json, '$.command.table') IN ('attachment', 'chatMessage'))\n"
    "    OR EXISTS (SELECT 1 FROM json_each(op_json, '$.rows') r\n"
    "               WHERE json_extract(r.value, '$.table') IN ('attachment', 'chat', 'chat_message')))";

}  // namespace

// Goes one way, from main to locked, and returns the number of lines found. The matching seq
// values are gathered once in a temp table, so the copy and the delete work on the same set of
// lines.
Result<int64_t> move_side_log_lines(Connection& conn) {
  // A call that failed midway can leave the temp table on this connection, so it is dropped before
  // being made again.
  if (auto r = mapped(conn.execute_batch(
          "DROP TABLE IF EXISTS temp.tw_side_lines; CREATE TEMP TABLE tw_side_lines (seq INTEGER PRIMARY KEY);"));
      !r) {
    return fail(std::move(r.error()));
  }
  // The text filter looks for "hat" because instr is case-sensitive: it matches both "chat" and
  // "createChat". Likewise "ttachment" matches "attachment" and "addAttachment".
  auto n = run_cached(conn, kSideLines);
  if (!n) return fail(std::move(n.error()));
  if (*n == 0) {
    if (auto r = mapped(conn.execute_batch("DROP TABLE temp.tw_side_lines")); !r) return fail(std::move(r.error()));
    return int64_t{0};
  }
  // Set only once there are lines to move, so a call that finds none leaves the mark as it was.
  if (auto r = set_mark(conn, kLockedSideKey, kLockedSideMoving); !r) return fail(std::move(r.error()));
  auto copied = in_immediate_transaction(conn, [&]() -> Result<void> {
    return execute_cached(conn, "INSERT OR IGNORE INTO locked.log SELECT * FROM main.log WHERE seq IN (SELECT seq FROM temp.tw_side_lines)", {});
  });
  if (!copied) return fail(std::move(copied.error()));
  auto removed = in_immediate_transaction(conn, [&]() -> Result<void> {
    return execute_cached(conn, "DELETE FROM main.log WHERE seq IN (SELECT seq FROM temp.tw_side_lines)", {});
  });
  if (!removed) return fail(std::move(removed.error()));
  if (auto r = mapped(conn.execute_batch("DROP TABLE temp.tw_side_lines")); !r) return fail(std::move(r.error()));
  return *n;
}

const LockedSideSteps& side_steps() {
  // The lambdas fit functions with further parameters to the steps' shorter signatures:
  // entries_to_move_sides gets std::nullopt, and move_entries runs without a callback between its
  // commits.
  static const LockedSideSteps steps{
      .repair_duplicate_entries = repair_duplicate_entries,
      .entries_to_move_sides = [](Connection& conn) { return entries_to_move_sides(conn, std::nullopt); },
      .move_entries = [](Connection& conn, const std::vector<EntryMove>& moves) { return move_entries(conn, moves); },
      .locked_side_scrub = locked_side_scrub,
  };
  return steps;
}

}  // namespace tw::core
