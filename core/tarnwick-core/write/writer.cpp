#include "core/tarnwick-core/write/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>
#include <variant>

#include "core/platform/clock.h"
#include "core/schema/hlc.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/model/log_op.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/storage_helpers.h"
#include "core/tarnwick-core/storage/stored_json_depth.h"

namespace tw::core {
namespace {

// Indexed by Side. `seq` is bound last (?14) so that main can leave it NULL for AUTOINCREMENT.
const std::array<std::string, 2>& insert_line_sql() {
  static const std::array<std::string, 2> sql = [] {
    std::array<std::string, 2> out;
    for (Side side : {Side::Main, Side::Locked}) {
      out[static_cast<size_t>(side)] = fmt::format(
          "INSERT INTO {}.log (seq, id, group_id, hlc, actor_kind, actor_name, device_id, origin, entry_id, "
          "collection_id, reason_json, op_json, inverse_json, at) "
          "VALUES (?14, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
          side_name(side));
    }
    return out;
  }();
  return sql;
}

constexpr std::string_view kDeleteLineSql[] = {"DELETE FROM main.log WHERE id = ?1",
                                               "DELETE FROM locked.log WHERE id = ?1"};

// The commands about chats and file records, whose lines belong with them in the locked file.
bool command_is_locked_material(const Command& command) {
  return std::visit(
      [](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, CreateChat> || std::is_same_v<C, UpdateChat> ||
                      std::is_same_v<C, AppendMessage> || std::is_same_v<C, DeleteChat> ||
                      std::is_same_v<C, AddAttachment> || std::is_same_v<C, UpdateAttachment> ||
                      std::is_same_v<C, RestoreChat>) {
          return true;
        } else if constexpr (std::is_same_v<C, Purge>) {
          return c.kind == ItemKind::Chat || c.kind == ItemKind::Attachment;
        } else if constexpr (std::is_same_v<C, SetRowTimes>) {
          return c.table == RowTimesTable::Attachment || c.table == RowTimesTable::ChatMessage;
        } else {
          return false;
        }
      },
      static_cast<const CommandBase&>(command));
}

// The command as the log keeps it: a document's replaced text travels in the document row
// change, not twice. Only such an edit is copied to be trimmed; every other command is written
// as it is.
std::optional<Command> trimmed_for_log(const Command& command) {
  const auto* edit = std::get_if<EditDocument>(&command);
  if (edit == nullptr ||
      !(std::holds_alternative<ReplaceMarkdown>(edit->edit) || std::holds_alternative<ReplaceMarkdownFrom>(edit->edit))) {
    return std::nullopt;
  }
  Command out = command;
  auto& trimmed = std::get<EditDocument>(out);
  if (auto* r = std::get_if<ReplaceMarkdown>(&trimmed.edit)) {
    r->markdown.clear();
  } else if (auto* f = std::get_if<ReplaceMarkdownFrom>(&trimmed.edit)) {
    f->markdown.clear();
    f->base.clear();
  }
  return out;
}

// Whether the current command stored the entry `id` itself: the put's file is then where the
// entry lives, and a locked one has marked the line already.
bool command_stored_entry(const std::vector<RowChange>& rows, std::string_view id) {
  return std::any_of(rows.begin(), rows.end(), [&](const RowChange& change) {
    const auto* entry = std::get_if<TableChange<EntryRow>>(&change);
    return entry != nullptr && entry->op == RowOp::Put && entry->id == id;
  });
}

bool is_document_change(const RowChange& change) { return row_change_table(change) == RowTable::Document; }

// Keeps what a line bound for locked.sqlite changed in main.sqlite, so that the group's seal can
// carry it: that file commits first and may keep these changes when the line itself is lost.
void note_main_part(Writer& w, int64_t seq, const std::vector<RowChange>& rows, const std::vector<Side>& row_sides,
                    const std::vector<RowChange>& inverses, const std::vector<Side>& inverse_sides) {
  if (inverses.empty() || std::find(inverse_sides.begin(), inverse_sides.end(), Side::Main) == inverse_sides.end()) {
    return;
  }
  LockedLineMainPart part;
  part.seq = seq;
  for (size_t i = 0; i < inverses.size() && i < inverse_sides.size(); ++i) {
    if (inverse_sides[i] == Side::Main) part.inverse.push_back(inverses[i]);
  }
  for (size_t i = 0; i < rows.size() && i < row_sides.size(); ++i) {
    if (row_sides[i] == Side::Main) part.rows.push_back(rows[i]);
  }
  w.main_parts.push_back(std::move(part));
}


}  // namespace

Result<Writer> Writer::open(Connection& conn, const Actor& actor, std::optional<std::string> origin,
                            std::string device_id, uint64_t crdt_peer, WriteChecks* checks) {
  auto newest = last_log_hlc(conn);
  if (!newest) return fail(std::move(newest.error()));
  Writer w(conn, actor, checks);
  w.at = platform::wall_clock_ms();
  w.last_hlc = *newest ? std::move(**newest) : schema::zero_hlc(device_id);
  w.hlc = w.last_hlc;
  w.origin = std::move(origin);
  w.device_id = std::move(device_id);
  w.crdt_peer = crdt_peer;
  w.group_id = new_row_id_text();
  return w;
}

void Writer::install_guard() {
  if (guard) return;
  using schema::ActorKind;
  const Actor& a = *actor_;
  if (a.kind == ActorKind::Import) return;
  const bool ai_like = acts_for_ai(a);
  const bool automation = checks_ && checks_->automation_running();
  if (ai_like || automation || a.not_unlocked) {
    guard = WriteGuard{a, {}};
  } else if (a.kind == ActorKind::Folder) {
    Actor person = Actor::user(a.device_id);
    person.not_unlocked = true;
    guard = WriteGuard{std::move(person), {}};
  }
}

void Writer::next_command() {
  hlc = schema::next_hlc(last_hlc, platform::wall_clock_ms(), device_id);
  last_hlc = hlc;
  rows.clear();
  inverses.clear();
  row_sides.clear();
  inverse_sides.clear();
  collection_id.reset();
  entry_id.reset();
  no_inverse = false;
  locked_line = false;
  if (guard) guard->checked.clear();
}

void Writer::record(RowChange change, std::optional<RowChange> inverse, Side side) {
  const RowTable table = row_change_table(change);
  if (table == RowTable::Collection || table == RowTable::Property) ++shape_changes;
  rows.push_back(std::move(change));
  row_sides.push_back(side);
  if (side == Side::Locked) wrote_locked = true;
  if (inverse && !no_inverse) {
    inverses.push_back(std::move(*inverse));
    inverse_sides.push_back(side);
  }
}

Result<void> Writer::note_locked_entry(std::string_view id) {
  if (locked_line) return {};
  auto side = entry_schema_name(*conn_, id);
  if (!side) return fail(std::move(side.error()));
  if (*side == Side::Locked) locked_line = true;
  return {};
}

Result<void> Writer::touch_by_query(std::string_view sql, std::string_view id) {
  auto st = prepare_sql_cached(*conn_, sql);
  if (!st) return fail(map_sqlite_error(std::move(st.error())));
  auto ids = query_rows(*st, {id}, column<std::string>(0));
  if (!ids) return fail(map_sqlite_error(std::move(ids.error())));
  for (auto& e : *ids) touched_entries.insert(std::move(e));
  return {};
}

Result<void> Writer::check_subject(const std::string& subject) {
  if (guard->checked.contains(subject)) return {};
  if (auto r = checks_->check_subject(*conn_, guard->actor, subject); !r) return r;
  guard->checked.insert(subject);
  return {};
}

Result<void> Writer::check_change(const RowChange& change) {
  if (!guard || !checks_) return {};
  auto subject = checks_->subject_of(change);
  if (!subject) return {};
  return check_subject(*subject);
}

Result<void> Writer::check_entry(std::string_view id) {
  if (!guard || !checks_) return {};
  return check_subject(checks_->entry_subject(id));
}

Result<void> write_log_op(Writer& w, const Command& command) {
  Connection& conn = w.connection();
  if (w.guard && w.checks()) {
    if (auto r = w.checks()->check_line(conn, w.guard->actor, command, w.rows); !r) return r;
  }

  // The command's lists are used in place and emptied however this ends, so that they keep
  // their room for the next command: a change record is large, and a fresh one for every
  // command of a batch costs an allocation and the first touch of its memory.
  struct Emptied {
    Writer& w;
    ~Emptied() {
      w.rows.clear();
      w.inverses.clear();
      w.row_sides.clear();
      w.inverse_sides.clear();
    }
  } emptied{w};
  std::vector<RowChange>& rows = w.rows;
  std::vector<RowChange>& inverses = w.inverses;
  const std::vector<Side>& row_sides = w.row_sides;
  std::vector<Side>& inverse_sides = w.inverse_sides;
  std::reverse(inverses.begin(), inverses.end());
  std::reverse(inverse_sides.begin(), inverse_sides.end());
  std::optional<ReplaceLine> replace = std::exchange(w.replace_line, std::nullopt);

  if (w.no_inverse || replace) inverses.clear();
  if (replace && replace->line_id && std::any_of(rows.begin(), rows.end(), is_document_change)) {
    if (auto r = execute_cached(conn, kDeleteLineSql[static_cast<size_t>(replace->schema)], {*replace->line_id}); !r) return r;
  }

  // The form of a LogOp, {"command":…,"rows":[…]}, written from the parts in place.
  const std::optional<Command> trimmed = trimmed_for_log(command);
  std::string op_json;
  op_json.reserve(256 + 512 * rows.size());
  op_json += R"({"command":)";
  write_command_json(op_json, trimmed ? *trimmed : command);
  op_json += R"(,"rows":)";
  write_row_changes_json(op_json, rows);
  op_json += '}';

  std::string inverse_json;
  inverse_json.reserve(128 + 512 * inverses.size());
  write_row_changes_json(inverse_json, inverses);
  // A line the engine cannot read back would break every later read of the log (undo, history,
  // other processes' feeds), whichever caller built the command.
  if (auto r = check_stored_json_depth(op_json); !r) return r;
  if (auto r = check_stored_json_depth(inverse_json); !r) return r;

  const Actor& line_actor = w.actor_override ? *w.actor_override : w.actor();
  std::optional<Reason> reason = line_actor.reason;
  if (w.note) {
    if (!reason) reason.emplace();
    reason->note = *w.note;
  }
  std::optional<std::string> reason_json;
  if (reason) reason_json = reason_to_json(*reason);

  std::optional<std::string> line_entry = command_entry_id(command);
  if (!line_entry) line_entry = w.entry_id;

  if (!w.locked_line && command_is_locked_material(command)) w.locked_line = true;
  if (!w.locked_line && line_entry && !command_stored_entry(rows, *line_entry)) {
    if (auto r = w.note_locked_entry(*line_entry); !r) return r;
  }
  Side side = Side::Main;
  std::optional<int64_t> seq;
  if (w.locked_line) {
    auto attached = locked_attached(conn);
    if (!attached) return fail(std::move(attached.error()));
    if (*attached) {
      auto next = next_log_seq(conn);
      if (!next) return fail(std::move(next.error()));
      side = Side::Locked;
      seq = *next;
    }
  }

  const std::string line_id = new_row_id_text();
  auto st = prepare_sql_cached(conn, insert_line_sql()[static_cast<size_t>(side)]);
  if (!st) return fail(map_sqlite_error(std::move(st.error())));
  const Param params[] = {line_id,
                          w.group_id,
                          w.hlc,
                          schema::actor_kind_text(line_actor.kind),
                          line_actor.program,
                          line_actor.device_id,
                          w.origin,
                          line_entry,
                          w.collection_id,
                          reason_json,
                          op_json,
                          inverse_json,
                          w.at,
                          seq ? Param(*seq) : Param(nullptr)};
  auto done = run_prepared_statement(*st, Params(params));
  if (!done) return fail(map_sqlite_error(std::move(done.error())));

  const int64_t line_seq = seq ? *seq : conn.last_insert_rowid();
  if (!w.first_seq) w.first_seq = line_seq;
  w.last_seq = line_seq;
  if (side == Side::Locked) {
    ++w.locked_lines;
    note_main_part(w, line_seq, rows, row_sides, inverses, inverse_sides);
  }
  // The change records are large: a group's first line hands its list over whole, unless the
  // group's list already has room for it.
  if (w.all_rows.empty() && w.all_rows.capacity() < rows.size()) {
    w.all_rows = std::move(rows);
  } else {
    w.all_rows.insert(w.all_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  return {};
}

}  // namespace tw::core
