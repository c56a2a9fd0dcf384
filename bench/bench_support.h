// What the benchmark programs share: fresh folders, an engine open on one, and the handful of
// SQLite calls the plain-SQLCipher sides make. Every failure throws std::runtime_error carrying
// SQLite's (or the engine's) message, so a benchmark stops loudly rather than timing work that
// was not done. Each program is a single translation unit, so the function-local statics here
// exist once per process.
#pragma once

#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::bench {

// A folder path nothing in this process has used. All of them sit under one root of this
// process's own, emptied when first needed and removed at exit, so runs leave nothing behind.
inline std::filesystem::path fresh_folder() {
  struct Root {
    std::filesystem::path path = std::filesystem::temp_directory_path() / fmt::format("twk-bench-{}", ::getpid());
    Root() {
      std::filesystem::remove_all(path);
      std::filesystem::create_directories(path);
    }
    ~Root() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Root root;
  static std::atomic<int> next{0};
  return root.path / fmt::format("f{}", next++);
}

// Runs every statement of `sql`.
inline void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}
inline void exec(sqlite3* db, const std::string& sql) { exec(db, sql.c_str()); }

// The caller finalizes the statement.
inline sqlite3_stmt* prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  return s;
}

// Statements prepared on one connection and finalized together when this goes, so that a
// benchmark that throws part-way leaves none behind. Raw sides derive from it and prepare their
// statements as member initializers.
class Statements {
 public:
  sqlite3* const db;

  explicit Statements(sqlite3* connection) : db(connection) {}
  Statements(const Statements&) = delete;
  Statements& operator=(const Statements&) = delete;
  ~Statements() {
    for (sqlite3_stmt* s : owned_) sqlite3_finalize(s);
  }

  sqlite3_stmt* prepare(std::string_view sql) { return owned_.emplace_back(tw::bench::prepare(db, sql)); }

 private:
  std::vector<sqlite3_stmt*> owned_;
};

// Throws the message of the statement's connection.
[[noreturn]] inline void fail(sqlite3_stmt* s) { throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(s))); }

// Runs a statement whose rows, if any, nobody reads, and resets it for its next use.
inline void step(sqlite3_stmt* s) {
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail(s);
  sqlite3_reset(s);
}

// One step of a statement whose rows the caller reads: true on a row, false once done. The
// caller resets the statement.
inline bool next_row(sqlite3_stmt* s) {
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) fail(s);
  return false;
}

// Binds a copy of `text`, so the caller's string may go before the statement runs. Not named
// `bind`: for std::string arguments, argument-dependent lookup would prefer std::bind.
inline void bind_text(sqlite3_stmt* s, int i, std::string_view text) {
  if (sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) fail(s);
}

// The rowid of the entry `id` by `st` (a select of one rowid by the id at ?1); an entry that
// is not there is a mistake in the benchmark.
inline int64_t entry_rowid(sqlite3_stmt* st, std::string_view id) {
  bind_text(st, 1, id);
  if (!next_row(st)) throw std::runtime_error("no entry " + std::string(id));
  const int64_t rowid = sqlite3_column_int64(st, 0);
  sqlite3_reset(st);
  return rowid;
}

// Binds `text` without copying it: it must stay alive and unchanged until the statement is reset.
inline void bind_borrowed(sqlite3_stmt* s, int i, std::string_view text) {
  if (sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) != SQLITE_OK) fail(s);
}

// A command from its JSON text; a text the reader refuses is a mistake in the benchmark.
inline tw::core::Command command(std::string_view text) {
  auto c = tw::core::command_from_text(text);
  if (!c) throw std::runtime_error(c.error().text());
  return std::move(*c);
}

// Applies one command, read from its text, as a batch of its own; a refusal stops the benchmark.
inline void apply_one(tw::core::Engine& engine, const tw::core::Actor& actor, std::string_view text) {
  std::vector<tw::core::Command> batch;
  batch.push_back(command(text));
  auto r = tw::core::apply_commands(engine, actor, std::nullopt, std::move(batch));
  if (!r) throw std::runtime_error(r.error().text());
}

// The statements of a plain-SQLCipher side that writes commands on entries of collection "c",
// beside its own: each command's log line (?1 id, ?2 group, ?3 clock, ?4 entry, ?5 the command
// with its row changes, ?6 the inverse) and the entry's search row (?1 rowid, ?2 entry, ?3 header,
// ?4 body).
struct EntryStatements : Statements {
  using Statements::Statements;

  sqlite3_stmt* log = prepare(
      "INSERT INTO main.log (id, group_id, hlc, actor_kind, device_id, entry_id, collection_id, op_json, inverse_json, "
      "at) VALUES (?1, ?2, ?3, 'user', 'dev', ?4, 'c', ?5, ?6, 1)");
  sqlite3_stmt* fts = prepare(
      "INSERT INTO main.search_fts (rowid, entry_id, collection_id, property_id, header, body) "
      "VALUES (?1, ?2, 'c', '', ?3, ?4)");
};

// An entry's search rows cleared the way the write path clears them: the rowids of the entry's
// block are read from the full-text table's content table and deleted one at a time, then the
// entry is queued for its meaning vectors. A delete by rowid range would make the full-text
// index write out every pending term on each call, a cost the write path never pays.
struct SearchBlockStatements : Statements {
  using Statements::Statements;

  sqlite3_stmt* block_rowids = prepare("SELECT id FROM main.search_fts_content WHERE id >= ?1 AND id < ?2");
  sqlite3_stmt* erase_one = prepare("DELETE FROM main.search_fts WHERE rowid = ?1");
  sqlite3_stmt* queue = prepare(
      "INSERT INTO main.vec_queue (entry_id, at) VALUES (?1, random())\n"
      "         ON CONFLICT(entry_id) DO UPDATE SET at = excluded.at");

  // `rowid` is the entry row's rowid; its block is [rowid × 1024, rowid × 1024 + 1024).
  void clear(int64_t rowid, std::string_view entry_id) {
    sqlite3_bind_int64(block_rowids, 1, rowid * 1024);
    sqlite3_bind_int64(block_rowids, 2, rowid * 1024 + 1024);
    std::vector<int64_t> rowids;
    while (next_row(block_rowids)) rowids.push_back(sqlite3_column_int64(block_rowids, 0));
    sqlite3_reset(block_rowids);
    for (const int64_t rowid : rowids) sqlite3_bind_int64(erase_one, 1, rowid), step(erase_one);
    bind_text(queue, 1, entry_id), step(queue);
  }
};

// Whether the engine's background threads run beside what is measured.
enum class Background { run, stop };

// An engine open on a fresh folder. Programs fill it straight through the writer connection,
// holding the writer lock as the write path would, before anything is measured.
struct Folder {
  std::optional<tw::core::Engine> engine;

  explicit Folder(Background background = Background::run) {
    auto e = tw::core::Engine::open_at({fresh_folder(), std::nullopt});
    if (!e) throw std::runtime_error(e.error().text());
    engine.emplace(std::move(*e));
    // The raw sides read on the engine's reader connection directly, so it is opened here, as a
    // read that found the writer busy would open it.
    if (auto r = engine->open_reader(); !r) throw std::runtime_error(r.error().text());
    if (background == Background::stop) engine->close();
  }

  sqlite3* writer() const { return engine->shared()->writer.conn.handle(); }
  std::mutex& writer_mutex() const { return engine->shared()->writer.mu; }

  // Runs `f(writer())` under the writer lock.
  template <class F>
  void with_writer(F&& f) const {
    std::lock_guard lock(writer_mutex());
    f(writer());
  }
  void seed(const std::string& sql) const {
    with_writer([&](sqlite3* db) { exec(db, sql); });
  }
};

// Collection "c" ("Runs") with number properties p0.. ("Field 0" ..) and `entries` entries
// e000000.., one minute apart, each with a value (rowid × (7 + p)) % 100 in every property.
inline void seed_number_collection(const Folder& folder, int entries, int properties) {
  folder.seed(
      "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) VALUES ('c', 'Runs', 'a0', 'h', "
      "1, 1);");
  for (int p = 0; p < properties; ++p) {
    folder.seed(fmt::format(
        "INSERT INTO main.property (id, collection_id, name, kind, config_json, order_key, hlc, created_at, "
        "updated_at) VALUES ('p{0}', 'c', 'Field {0}', 'number', '{{}}', 'a{0}', 'h', 1, 1);",
        p));
  }
  folder.seed(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {0}) "
      "INSERT INTO main.entry (id, collection_id, title, date_start, order_key, hlc, created_at, updated_at) "
      "SELECT printf('e%06d', i), 'c', printf('Entry %d', i), 1700000000000 + i * 60000, 'a0', 'h', 1, 1 FROM n;",
      entries));
  for (int p = 0; p < properties; ++p) {
    folder.seed(fmt::format(
        "INSERT INTO main.value (entry_id, property_id, num, hlc) SELECT id, 'p{0}', (rowid * {1}) % 100, 'h' "
        "FROM main.entry;",
        p, 7 + p));
  }
}

// The writer held by a plain-SQLCipher side for a whole benchmark, as the write path holds it
// for a transaction, so that nothing of the engine's writes beside it.
struct HeldWriter {
  std::lock_guard<std::mutex> lock;
  sqlite3* const db;
  explicit HeldWriter(const Folder& f) : lock(f.writer_mutex()), db(f.writer()) {}
};

}  // namespace tw::bench
