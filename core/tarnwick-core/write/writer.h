// The state of one write transaction, which is one undo group: the command clock, the current
// command's applied row changes and their inverses, what the group touched, and the `log` lines
// it wrote. Every change to the data goes through a Writer.
//
// Use: the caller holds the engine's writer mutex and has begun an immediate transaction on the
// writer connection; it opens a Writer, optionally installs the guard, and per command calls
// next_command, applies the command's row changes (apply_row_changes, write_document_row) and
// writes the command's line with write_log_op. Before committing it rebuilds the search rows
// (reindex_touched_entries) and reads what the group gathered. The Writer lives on the caller's
// stack for that one transaction; the connection, the actor and the checks it borrows must
// outlive it. It is not thread-safe.
//
// Every command gets a line, even one that changed no row; `first_seq` tells whether the group
// logged any line, so the caller can refuse a write that logged nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/locked/group_seal.h"
#include "core/tarnwick-core/locked/side.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::json {
class Value;
}

namespace tw::core {

struct Command;

// The checks of the privacy and design rules that the write path runs, provided by the layers
// that own those rules. Every method has a default that passes, so a Writer without checks
// (tests, lines applied from other devices) simply applies what it is given.
class WriteChecks {
 public:
  virtual ~WriteChecks() = default;

  // Whether an automation runs on the calling thread.
  virtual bool automation_running() const { return false; }
  // The subject whose right to change the guard tests for a row change (an entry or another
  // item, as a key text), or none.
  virtual std::optional<std::string> subject_of(const RowChange&) const { return std::nullopt; }
  // The subject of an entry, for the document writes that name only their entry.
  virtual std::string entry_subject(std::string_view entry_id) const { return std::string(entry_id); }
  // Refuses when `actor` may not change `subject`.
  virtual Result<void> check_subject(Connection&, const Actor&, std::string_view /*subject*/) { return {}; }
  // Refuses a command's line before it is written (e.g. one that links a file the actor may
  // not read).
  virtual Result<void> check_line(Connection&, const Actor&, const Command&, const std::vector<RowChange>&) {
    return {};
  }
  // Checks a setting before it is stored; `stored` is the stored JSON, when there is one.
  virtual Result<void> check_design_options(Connection&, bool /*actor_is_user*/, std::string_view /*key*/,
                                            const json::Value& /*value*/, const json::Value* /*stored*/) {
    return {};
  }
};

// The write guard: the actor whose rights the checks test, and the subjects already checked
// during the current command.
struct WriteGuard {
  Actor actor;
  std::set<std::string> checked;
};

// An earlier log line that the current command's line takes the place of.
struct ReplaceLine {
  Side schema = Side::Main;
  std::optional<std::string> line_id;
};

class Writer {
 public:
  // Reads the newest log line's clock (over main and, when attached, locked), the wall clock,
  // and makes a new group id. `checks` may be null.
  static Result<Writer> open(Connection& conn, const Actor& actor, std::optional<std::string> origin,
                             std::string device_id, uint64_t crdt_peer, WriteChecks* checks = nullptr);

  Writer(Writer&&) noexcept = default;
  Writer& operator=(Writer&&) noexcept = default;

  // Installs the write guard for the group's actor unless one is installed: a copy of an AI-like
  // actor, of any actor while an automation runs or that carries the checking mark; for a
  // folder actor the person with the checking mark; none for an import, the person or an
  // automation otherwise.
  void install_guard();

  // Starts the next command: a new clock value (never below the last), empty row lists, and
  // the per-command fields cleared. `note` and `actor_override` stay as the caller set them.
  void next_command();

  // Records one applied change, written to the file `side`, with its inverse; the inverse is
  // dropped while `no_inverse` is set.
  void record(RowChange change, std::optional<RowChange> inverse, Side side);

  // Marks the current command's line for the locked file when the entry lives there.
  Result<void> note_locked_entry(std::string_view entry_id);

  // Runs `sql` (one parameter, bound to `id`) and adds the first column of every result row,
  // an entry id, to `touched_entries`.
  Result<void> touch_by_query(std::string_view sql, std::string_view id);

  // With a guard installed: checks the change's subject (once per command) for the guard's
  // actor. Without one, passes.
  Result<void> check_change(const RowChange& change);
  Result<void> check_entry(std::string_view entry_id);

  Connection& connection() const { return *conn_; }
  const Actor& actor() const { return *actor_; }
  WriteChecks* checks() const { return checks_; }

  // Fixed at open.
  std::optional<std::string> origin;  // "sync", "import", "restore"; none for commands and undo
  std::string device_id;
  uint64_t crdt_peer = 0;
  std::string group_id;
  int64_t at = 0;  // wall clock at open, ms; every line and every engine-set updatedAt of the group

  std::string last_hlc;  // the newest clock value known to the writer
  std::string hlc;       // the current command's clock value

  // The current command.
  std::vector<RowChange> rows;      // applied changes, in order
  std::vector<RowChange> inverses;  // their inverses, in the order the changes were applied
  std::vector<Side> row_sides;      // the file each of `rows` was written to
  std::vector<Side> inverse_sides;  // the file each of `inverses` takes back
  std::optional<std::string> collection_id;
  std::optional<std::string> entry_id;  // when the command itself names none
  std::optional<std::string> note;      // takes the place of the reason's "note"
  std::optional<Actor> actor_override;
  std::optional<ReplaceLine> replace_line;
  bool no_inverse = false;         // purges and lines from other devices keep no inverse
  bool counts_updated_at = false;  // a put that differs only in updatedAt still changes the row
  bool locked_line = false;        // the line goes to the locked file

  std::optional<WriteGuard> guard;

  // The group.
  std::vector<RowChange> all_rows;
  std::optional<int64_t> first_seq;
  int64_t last_seq = 0;
  int64_t locked_lines = 0;  // lines written to locked.sqlite: the group must be sealed (group_seal.h)
  bool wrote_locked = false;  // anything else written to locked.sqlite: the group is sealed as well
  // What the group's lines in locked.sqlite changed in main.sqlite, line by line in seq order:
  // kept in main's seal so that a lost locked part can still be taken back there.
  std::vector<LockedLineMainPart> main_parts;
  std::set<std::string> touched_entries;  // search rows to rebuild before commit
  // The files and rowids of deleted entries whose search rows go before commit, with the rebuild.
  std::set<std::pair<Side, int64_t>> dropped_search_rows;
  std::set<std::string> orphan_candidates;
  std::set<std::string> access_changed_entries;      // ai, hidden or collectionId changed
  std::set<std::string> access_changed_collections;  // ai or hidden changed
  // How many collection and property changes the group recorded: reads of those rows kept
  // across commands are good while it stays the same.
  uint64_t shape_changes = 0;

 private:
  Writer(Connection& conn, const Actor& actor, WriteChecks* checks) : conn_(&conn), actor_(&actor), checks_(checks) {}
  Result<void> check_subject(const std::string& subject);

  Connection* conn_;
  const Actor* actor_;
  WriteChecks* checks_;
};

// Writes the current command's line into the `log` table of main, or of locked for locked
// material while it is attached: the command, the rows applied and their inverses (newest
// first). With a guard installed the line is checked first. Empties `rows`, `inverses` and
// `replace_line`, and moves the rows into `all_rows`.
Result<void> write_log_op(Writer& writer, const Command& command);

}  // namespace tw::core
