#include "core/tarnwick-core/write/batch_write.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

#include "core/tarnwick-core/automations/change_runs.h"
#include "core/tarnwick-core/commands/batch_signature.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/locked/group_seal.h"
#include "core/tarnwick-core/locked/locked_side.h"
#include "core/tarnwick-core/locked/side_moves.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/vector/chat_search_index.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/closed_properties.h"
#include "core/tarnwick-core/write/command_checks.h"
#include "core/tarnwick-core/write/document_rows.h"
#include "core/tarnwick-core/write/held_collections.h"
#include "core/tarnwick-core/write/undo.h"
#include "core/tarnwick-core/write/unsealed_group.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core {
namespace {

using schema::ActorKind;

void print_line(const std::string& line) { fmt::print(stderr, "{}\n", line); }

Result<int64_t> batch_data_version(Connection& conn) {
  auto st = prepare_cached(conn, "PRAGMA data_version");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row(*st, {}, column<int64_t>(0)));
}

// Runs BEGIN or COMMIT, which every write runs once: kept in the statement cache rather than
// compiled on each write.
SqlResult<void> run_transaction_statement(Connection& conn, std::string_view sql) {
  auto st = prepare_sql_cached(conn, sql);
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto r = run_prepared_statement(*st); !r) return std::unexpected(std::move(r.error()));
  return {};
}

// Whether the last write on the writer ended settled (no group to take back, no kept main rows,
// every line taken in) and nothing can have changed that since: main.sqlite's data version moves
// with every commit of another connection (a group that reaches locked.sqlite writes its seal and
// counter in main.sqlite too), and the connection's change count with every row written on it
// outside the write path. The open write transaction holds both files, so nothing commits between
// this look and the write.
bool still_settled(const WriterState& ws, const Result<int64_t>& version) {
  if (!ws.settled_version || !version) return false;
  return *version == *ws.settled_version && sqlite3_total_changes64(ws.conn.handle()) == ws.settled_changes;
}

// What the commit leaves to do after it, under the writer lock.
struct AfterCommit {
  MoveScope scope;               // entries and collections whose side may have changed
  bool entry_moves_due = false;  // an earlier write's entry moves were not finished
  bool marked_entries = false;   // this write set "locked_moving"
  std::optional<SideTouches> touches;  // the chat and file pass is due
  bool full_pass = false;              // "locked_side" was not "1" before this write
};

// Sets "locked_moving" unless it is already set, inside the open transaction.
Result<void> mark_entry_moves_due(Connection& conn) {
  auto moving = meta_get(conn, kLockedMovingKey);
  if (!moving) return fail(std::move(moving.error()));
  if (*moving && **moving == "1") return {};
  return meta_set(conn, kLockedMovingKey, "1");
}

// Inside the transaction: records the moves the commit makes due, so that a failure or a crash
// after the commit leaves them marked for the next write or open.
Result<AfterCommit> mark_side_moves(Writer& writer) {
  AfterCommit after;
  Connection& conn = writer.connection();
  auto attached = locked_attached(conn);
  if (!attached) return fail(std::move(attached.error()));
  const bool sides_changed = !writer.access_changed_entries.empty() || !writer.access_changed_collections.empty();
  if (!*attached) {
    // Nothing can move without the locked file, but an entry hidden now must not stay in the
    // plain file for good: the mark commits with the write, and the next open that has the
    // key moves it.
    if (sides_changed) {
      if (auto r = mark_entry_moves_due(conn); !r) return fail(std::move(r.error()));
    }
    // Chats and file records written now stay in the plain file, their lines in main's log; a
    // sorted mark would let the next open with the key pass over them, so it asks for the
    // whole pass instead. A missing mark already asks for more and is left alone.
    const SideTouches touches = touched_attachment_ids(writer.all_rows);
    if (!touches.file_refs.empty() || !touches.chats.empty()) {
      auto mark = meta_get(conn, kLockedSideKey);
      if (!mark) return fail(std::move(mark.error()));
      if (*mark && **mark == kLockedSideSorted) {
        if (auto r = meta_set(conn, kLockedSideKey, kLockedSideMoving); !r) return fail(std::move(r.error()));
      }
    }
    return after;
  }

  after.scope.entries = writer.access_changed_entries;
  after.scope.collections = writer.access_changed_collections;
  auto moving = meta_get(conn, kLockedMovingKey);
  if (!moving) return fail(std::move(moving.error()));
  after.entry_moves_due = *moving && **moving == "1";
  if (sides_changed && !after.entry_moves_due) {
    if (auto r = meta_set(conn, kLockedMovingKey, "1"); !r) return fail(std::move(r.error()));
    after.marked_entries = true;
  }

  SideTouches touches = touched_attachment_ids(writer.all_rows);
  if (sides_changed || !touches.file_refs.empty() || !touches.chats.empty()) {
    auto mark = meta_get(conn, kLockedSideKey);
    if (!mark) return fail(std::move(mark.error()));
    after.full_pass = !(*mark && **mark == kLockedSideSorted);
    if (auto r = meta_set(conn, kLockedSideKey, kLockedSideMoving); !r) return fail(std::move(r.error()));
    after.touches = std::move(touches);
  }
  return after;
}

// After the commit, outside any transaction: the entries, then the chats and file records.
// Failures are printed; the marks stay, so the work is done again later.
void run_side_moves(Connection& conn, const AfterCommit& after, const std::function<void()>& after_chunk_copied) {
  int64_t moved = 0;
  if (after.entry_moves_due || after.marked_entries) {
    // An unfinished earlier move widens the search to every entry.
    std::optional<MoveScope> scope;
    if (!after.entry_moves_due) scope = after.scope;
    auto moves = entries_to_move_sides(conn, scope);
    Result<int64_t> done = moves ? move_entries(conn, *moves, after_chunk_copied) : Result<int64_t>(fail(std::move(moves.error())));
    if (!done) {
      print_line(fmt::format("tarnwick: moving entries between main.sqlite and locked.sqlite failed: {}",
                             done.error().text()));
    } else {
      moved = *done;
      // move_entries clears the mark itself when it moved something.
      if (*done == 0) {
        if (auto r = meta_set(conn, kLockedMovingKey, "0"); !r) {
          print_line(fmt::format("tarnwick: moving entries between main.sqlite and locked.sqlite failed: {}",
                                 r.error().text()));
        }
      }
    }
  }
  if (!after.touches) return;
  auto settled = settle_locked_side_after_write(conn, *after.touches, moved > 0 || after.full_pass);
  if (!settled) {
    print_line(fmt::format("tarnwick: moving chats and files between main.sqlite and locked.sqlite failed: {}",
                           settled.error().text()));
    return;
  }
  if (auto r = meta_set(conn, kLockedSideKey, kLockedSideSorted); !r) {
    print_line(fmt::format("tarnwick: could not clear the locked_side mark: {}", r.error().text()));
  }
}

}  // namespace

Result<ApplyOutcome> run_write(Engine& engine, const Actor& caller, std::optional<std::string> origin,
                               bool accepts_no_lines, const WriteBody& body) {
  EngineShared& shared = *engine.shared();
  WriteServices& services = engine.write_services();
  WriterState& ws = shared.writer;
  Connection& conn = ws.conn;

  if (shared.read_only) return fail(read_only_write_error(shared.folder, *shared.read_only));
  auto taken = WriterLock::take_for_write(ws);
  if (!taken) return fail(std::move(taken.error()));
  WriterLock lock = std::move(*taken);
  if (auto r = run_transaction_statement(conn, "BEGIN IMMEDIATE"); !r) {
    return fail(EngineError::make(ErrorCode::Storage, fmt::format("Could not start a write: {}.", r.error().text),
                                  "Another Tarnwick process holds the file for too long; try again."));
  }
  // The data version is read inside the transaction: it does not change with this connection's
  // own commit, and a read after the commit would start a read transaction of its own (and
  // could take in another process's commit unseen by the change feed). No other connection
  // commits while this transaction holds the files, so it holds for the whole write.
  Result<int64_t> version_now = batch_data_version(conn);
  // Only the write that ends settled leaves the mark for the next one.
  const bool settled = still_settled(ws, version_now);
  ws.settled_version.reset();
  std::shared_ptr<HeldCollections> held = settled ? std::move(ws.held) : nullptr;
  ws.held.reset();
  std::vector<ChangeGroup> taken_in;
  bool held_back = false;
  if (!settled) {
    // A group of another process that ended between the commits of the two files is taken
    // back before anything is written on top of it; without the locked key, nothing is written.
    const LockedOff* off = shared.locked.off_state();
    auto took = settle_before_write(conn, shared.device_id, shared.engine_random,
                                    off != nullptr ? std::string_view(off->reason) : std::string_view());
    if (!took) return fail(std::move(took.error()));
    // A new transaction: what other processes committed since counts from here.
    if (*took) version_now = batch_data_version(conn);
    auto taken = read_new_log_lines(conn, ws.log_seq);
    if (!taken) {
      (void)conn.execute_batch("ROLLBACK");
      return fail(std::move(taken.error()));
    }
    ws.log_seq = taken->cursor;
    held_back = taken->held;
    taken_in = std::move(taken->changes);
  }

  if (auto r = services.take_up_log_for_sync(conn, shared.device_id, shared.engine_random, shared.e2e); !r) {
    print_line(fmt::format("tarnwick: sync could not take up the log: {}", r.error().message));
  }

  Result<ApplyOutcome> result = fail(EngineError::make(ErrorCode::Internal, "The write did not run.", std::string(kBugFix)));
  std::vector<std::string> released;
  std::optional<AfterCommit> after;
  bool kept_seal_record = false;
  bool kept_seal_record_left = false;  // its drop after the commit failed: the next write does it
  const CommandCases& cases = services.command_cases();
  {
    auto opened = Writer::open(conn, caller, origin, shared.device_id, shared.engine_random, services.write_checks());
    auto body_result = [&]() -> Result<void> {
      if (!opened) return fail(std::move(opened.error()));
      Writer& writer = *opened;
      OpenWrite write(writer, services, cases);
      write.app_data = shared.app_data;
      write.accepts_no_lines = accepts_no_lines;
      write.held = std::move(held);
      if (auto r = body(write); !r) return r;
      if (auto r = orphans_to_top_level(write); !r) return r;
      if (auto r = reindex_touched_entries(writer); !r) return r;
      if (write.held && write.held->current_at(writer.shape_changes)) held = std::move(write.held);
      // Every command writes a line, so only a body that ran no command at all is refused; a
      // command that changed no row still succeeds with its line.
      if (!writer.first_seq && !write.accepts_no_lines) {
        return fail(EngineError::make(ErrorCode::Invalid, "Nothing to write.", "Pass at least one command."));
      }
      auto marked = mark_side_moves(writer);
      if (!marked) return fail(std::move(marked.error()));
      after = std::move(*marked);
      if (writer.locked_lines > 0 || writer.wrote_locked) {
        if (auto r = seal_group(conn, writer.group_id, writer.main_parts); !r) return r;
        kept_seal_record = true;
      }
      // Messages this write or another program wrote since the last drain get their index
      // words in the same commit.
      if (auto r = drain_chat_word_queue(conn); !r) return r;

      ApplyOutcome outcome;
      outcome.group = writer.group_id;
      outcome.first_seq = writer.first_seq.value_or(0);
      outcome.last_seq = writer.first_seq ? writer.last_seq : 0;
      outcome.notice = ChangeGroup{caller, writer.group_id, std::move(writer.all_rows), origin, outcome.first_seq,
                                   outcome.last_seq};
      outcome.problems = std::move(write.problems);
      released = std::move(write.released_files);
      result = std::move(outcome);
      return {};
    }();
    if (!body_result) result = fail(std::move(body_result.error()));
  }

  std::optional<int64_t> version;
  if (result && version_now) version = *version_now;
  if (!result) {
    (void)conn.execute_batch("ROLLBACK");
  } else if (auto r = run_transaction_statement(conn, "COMMIT"); !r) {
    if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
    result = fail(map_sqlite_error(std::move(r.error())));
    // main.sqlite commits first and may have kept its part when locked.sqlite's failed.
    take_back_unsealed_group_now(conn, shared.device_id, shared.engine_random);
  } else {
    ws.log_seq = std::max(ws.log_seq, result->last_seq);
    if (shared.test_hooks.after_write_commit) shared.test_hooks.after_write_commit();
    // Both files took the group: its seal's record goes, so that a process without the locked
    // key knows the group whole, and its copy of main rows before any of them moves to
    // locked.sqlite. Should this fail, the next write with the key drops it.
    if (kept_seal_record) kept_seal_record_left = !forget_sealed_main_parts(conn);
    if (after) run_side_moves(conn, *after, shared.test_hooks.after_entry_chunk_copied);
  }
  if (result && version) {
    ws.data_version = *version;
  } else if (auto v = batch_data_version(conn)) {
    ws.data_version = *v;
  }
  if (result && version && !held_back && !kept_seal_record_left) {
    ws.settled_version = *version;
    ws.settled_changes = sqlite3_total_changes64(conn.handle());
    if (held) {
      held->start_next_write();
      ws.held = std::move(held);
    }
  }

  std::optional<std::vector<std::string>> closed;
  if (result && services.is_ai_side(caller)) {
    if (auto ids = closed_property_ids(conn); ids && !ids->empty()) closed = std::move(*ids);
  }
  lock.unlock();

  notify_change_listeners(shared, taken_in);
  if (!result) return result;
  for (const std::string& file : released) remove_data_file(shared.app_data, file);
  if (result->first_seq != 0 || !result->notice.rows.empty()) {
    services.wake_vector_worker();
    // The group goes to the listeners as it is: a batch's rows can be many, so no copy.
    notify_change_listeners(shared, std::span<const LogChange>(&result->notice, 1));
  }
  if (closed) strip_closed_from_changes(result->notice.rows, *closed);
  return result;
}

Result<void> run_batch_commands(OpenWrite& write, const std::vector<Command>& commands) {
  if (auto r = write.services.before_batch(write, commands); !r) return r;
  // The automations a change of this batch may start run after its last command, inside the
  // same transaction; what each entry looked like before the batch is noted as the commands go.
  auto triggered = automations::prepare_triggered_automations(write);
  if (!triggered) return std::unexpected(std::move(triggered.error()));
  // Most commands change at least one row: room for one each, so that the group's list of
  // large change records is not moved again and again as it grows.
  write.writer.all_rows.reserve(write.writer.all_rows.size() + commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    const auto index = static_cast<uint32_t>(i);
    write.writer.next_command();
    // The marks of one command never reach the next.
    write.writer.counts_updated_at = false;
    write.command_index = index;
    Result<void> r;
    if (*triggered) r = automations::record_entry_before(**triggered, write, commands[i]);
    if (r) r = execute_checked_command(write, index, commands[i]);
    if (r) r = write_log_op(write.writer, commands[i]);
    if (!r) {
      if (!r.error().command_index) r.error().command_index = index;
      return r;
    }
  }
  write.command_index.reset();
  if (*triggered) {
    auto r = automations::run_triggered_automation(**triggered, write, static_cast<uint32_t>(commands.size()));
    if (!r) return r;
  }
  return write.services.after_batch(write, commands);
}

Result<ApplyOutcome> apply_commands(Engine& engine, const Actor& caller_in, std::optional<std::string> origin,
                                    std::vector<Command> commands) {
  WriteServices& services = engine.write_services();
  auto caller = services.read_ai_pairing(engine, caller_in);
  if (!caller) return fail(std::move(caller.error()));
  if (commands.empty()) {
    return fail(EngineError::make(ErrorCode::Invalid, "No commands to apply.", "Pass at least one command."));
  }
  services.note_connected_program(engine, *caller);
  const Actor& actor = *caller;
  return run_write(engine, actor, std::move(origin), false, [&](OpenWrite& write) -> Result<void> {
    Connection& conn = write.conn();
    services.reset_write_thread_state();
    write.writer.install_guard();
    if (auto r = services.note_skill_use_batch(conn, actor, commands); !r) return r;
    auto mode = services.load_device_key_state(conn, actor, commands);
    if (!mode) return fail(std::move(mode.error()));
    return run_commands_with_mode(*mode, [&] {
      return services.with_approvals(conn, actor, [&] { return run_batch_commands(write, commands); });
    });
  });
}

Result<ApplyOutcome> undo_write(Engine& engine, const Actor& caller_in, const std::string& group_id) {
  WriteServices& services = engine.write_services();
  auto caller = services.read_ai_pairing(engine, caller_in);
  if (!caller) return fail(std::move(caller.error()));
  services.note_connected_program(engine, *caller);
  const Actor& actor = *caller;
  return run_write(engine, actor, std::nullopt, false, [&](OpenWrite& write) -> Result<void> {
    services.reset_write_thread_state();
    UndoChecks* checks = services.undo_checks();
    PersonUndoChecks person;
    if (checks == nullptr) checks = &person;
    return services.with_approvals(write.conn(), actor, [&]() -> Result<void> {
      if (auto r = undo_group(write.writer, group_id, *checks); !r) return r;
      return services.after_undo(write);
    });
  });
}

Result<void> orphans_to_top_level(OpenWrite& write) {
  Writer& writer = write.writer;
  Connection& conn = writer.connection();
  const std::set<std::string> candidates = std::exchange(writer.orphan_candidates, {});
  for (const std::string& id : candidates) {
    auto row = read_entry_row(conn, id);
    if (!row) return fail(std::move(row.error()));
    if (!*row || !(*row)->parent_id) continue;
    const std::string parent = *(*row)->parent_id;
    auto parent_row = read_entry_row(conn, parent);
    if (!parent_row) return fail(std::move(parent_row.error()));
    if (*parent_row) continue;

    writer.next_command();
    writer.counts_updated_at = false;
    writer.entry_id = id;
    EntryRow moved = std::move(**row);
    moved.parent_id.reset();
    if (writer.actor().kind != ActorKind::Import) moved.updated_at = writer.at;
    if (auto r = apply_row_changes(writer, put_entry_change(std::move(moved))); !r) return r;
    if (auto r = write_log_op(writer, Command(MoveEntry{id, std::nullopt, std::nullopt})); !r) return r;
    write.problems.push_back(WriteProblem{
        "orphanToTopLevel", fmt::format("The parent {} of entry {} does not exist; the entry is top level.", parent, id),
        "Create the parent first, or pick an existing parent with moveEntry.", id, std::nullopt});
  }
  return {};
}

}  // namespace tw::core
