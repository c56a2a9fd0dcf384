/*
 * Prepares SQLite connections for embedding vectors and keeps the vector tables and their queue.
 * register_vector_extension affects only connections opened after it, so it belongs before them;
 * attach_vectors then sets up one connection, and the queue, count and cleanup functions need the
 * tables it creates. Counting and cleanup get their schemas from searched_schemas and run one
 * statement per schema, adding up the results.
 */
#include "core/tarnwick-core/storage/vectors.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <fmt/format.h>
#include <mutex>
#include <span>

#include "core/platform/file_lock.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/storage_log.h"

namespace tw::core {
namespace {

// vec_store holds one vector per (model, hash), and any number of vec_item rows may refer to it by
// that pair. No foreign key ties them, so a vector whose chunks are gone stays until
// delete_unused_vectors runs. IF NOT EXISTS makes this repeatable on each attach, but a column
// changed here does not reach a file that already has the table.
constexpr std::string_view kVectorTables =
    "CREATE TABLE IF NOT EXISTS vec.vec_store (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  model TEXT NOT NULL,\n"
    "  hash TEXT NOT NULL,\n"
    "  dims INTEGER NOT NULL,\n"
    "  vec BLOB NOT NULL\n"
    ");\n"
    "CREATE UNIQUE INDEX IF NOT EXISTS vec.vec_store_key ON vec_store (model, hash);\n"
    "CREATE TABLE IF NOT EXISTS vec.vec_item (\n"
    "  fts_rowid INTEGER NOT NULL,\n"
    "  chunk INTEGER NOT NULL,\n"
    "  entry_id TEXT NOT NULL,\n"
    "  ai_ok INTEGER NOT NULL,\n"
    "  start INTEGER NOT NULL,\n"
    "  len INTEGER NOT NULL,\n"
    "  model TEXT NOT NULL,\n"
    "  hash TEXT NOT NULL,\n"
    "  PRIMARY KEY (fts_rowid, chunk)\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS vec.vec_item_by_entry ON vec_item (entry_id);\n"
    "CREATE INDEX IF NOT EXISTS vec.vec_item_by_model ON vec_item (model, hash);\n"
    "CREATE TABLE IF NOT EXISTS vec.vec_meta (\n"
    "  key TEXT PRIMARY KEY NOT NULL,\n"
    "  value TEXT NOT NULL\n"
    ");\n";

// The searched schemas: `vec`, then `locked` when attached. Names come from this list only.
Result<std::span<const std::string_view>> searched_schemas(Connection& conn) {
  // The order matters: a span of length 1 must leave out `locked`. The array is static because the
  // returned span points into it.
  static constexpr std::string_view kSchemas[] = {"vec", "locked"};
  auto locked = locked_attached(conn);
  if (!locked) return std::unexpected(std::move(locked.error()));
  return std::span<const std::string_view>(kSchemas, *locked ? 2 : 1);
}

}  // namespace

Result<void> register_vector_extension() {
  // Registering starts SQLite, and its log can only be set before that.
  install_storage_log();
  // Callers that arrive during the first run wait for it, so none reads outcome half written. A
  // failure returns normally from the lambda and so counts as done: it is not tried again.
  static std::once_flag once;
  static Result<void> outcome;
  std::call_once(once, [] {
    const auto path = platform::executable_dir() / "vec0.so";
    // RTLD_NOW makes an unresolved symbol fail here, where the reason can be reported, and not at
    // a first call. The handle stays open because SQLite keeps a pointer into the library.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* init = lib ? dlsym(lib, "sqlite3_vec_init") : nullptr;
    // One branch serves both a library that did not load and a missing entry point, since dlerror
    // describes the latest failure of either call.
    if (init == nullptr) {
      const char* why = dlerror();
      outcome = std::unexpected(EngineError::make(
          ErrorCode::Internal,
          fmt::format("Could not load the vector extension {}: {}.", path.string(), why ? why : "unknown error"),
          "Reinstall twk: vec0.so must stay beside the program."));
      return;
    }
    // SQLite calls init for each connection it opens from now on. The cast only fits the parameter
    // type of this function; SQLite passes the usual extension arguments.
    int rc = sqlite3_auto_extension(reinterpret_cast<void (*)()>(init));
    if (rc != SQLITE_OK) {
      outcome = std::unexpected(map_sqlite_error(SqliteError::from_code(nullptr, rc)));
    }
  });
  return outcome;
}

Result<void> attach_vectors(Connection& conn, const std::filesystem::path& folder) {
  const std::string path = attach_name(conn, folder / "vectors.sqlite");
  // Attaching a name that is in use is an error, so a repeated call skips this step and still runs
  // the statements below.
  if (!conn.has_schema("vec")) {
    auto attach = prepare_sql(conn, "ATTACH DATABASE ?1 AS vec");
    if (!attach) return std::unexpected(map_sqlite_error(attach.error()));
    // The path is bound as a value, so a quote in a folder name needs no escaping.
    if (auto r = run_prepared_statement(*attach, {path}); !r) return std::unexpected(map_sqlite_error(r.error()));
  }
  // WAL mode is remembered by the file, but synchronous belongs to the connection and has to be
  // set on each one.
  if (auto r = conn.execute_batch("PRAGMA vec.journal_mode = WAL; PRAGMA vec.synchronous = NORMAL;"); !r) {
    return std::unexpected(map_sqlite_error(r.error()));
  }
  // The queue is in main and not in `vec`, so a queue row commits or rolls back together with
  // other changes to main in the same transaction.
  if (auto r = conn.execute_batch(
          "CREATE TABLE IF NOT EXISTS main.vec_queue (entry_id TEXT PRIMARY KEY NOT NULL, at INTEGER NOT NULL) "
          "STRICT;");
      !r) {
    return std::unexpected(map_sqlite_error(r.error()));
  }
  if (auto r = conn.execute_batch(kVectorTables); !r) return std::unexpected(map_sqlite_error(r.error()));
  return {};
}

Result<void> queue_for_embedding(Connection& conn, std::string_view entry_id) {
  // `at` is a random draw, not a time. Queueing a waiting entry again keeps its one row but
  // replaces the draw, so a changed value shows that the entry was queued anew.
  auto st = prepare_sql_cached(conn,
                               "INSERT INTO main.vec_queue (entry_id, at) VALUES (?1, random())\n"
                               "         ON CONFLICT(entry_id) DO UPDATE SET at = excluded.at");
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  if (auto r = run_prepared_statement(*st, {entry_id}); !r) return std::unexpected(map_sqlite_error(r.error()));
  return {};
}

Result<int64_t> count_vector_items(Connection& conn, std::string_view model) {
  auto schemas = searched_schemas(conn);
  if (!schemas) return std::unexpected(std::move(schemas.error()));
  int64_t total = 0;
  for (std::string_view schema : *schemas) {
    // A schema name cannot be a bound parameter, hence the formatting; the model is bound. Rows
    // are chunks, so a vector shared by two chunks adds 2.
    auto st = prepare_sql(conn, fmt::format("SELECT count(*) FROM {}.vec_item WHERE model = ?1", schema));
    if (!st) return std::unexpected(map_sqlite_error(st.error()));
    auto n = mapped(query_row(*st, {model}, column<int64_t>(0)));
    if (!n) return std::unexpected(std::move(n.error()));
    total += *n;
  }
  return total;
}

Result<std::optional<std::string>> read_embed_model(Connection& conn) { return meta_get(conn, "embed_model"); }

Result<int64_t> delete_unused_vectors(Connection& conn) {
  auto schemas = searched_schemas(conn);
  if (!schemas) return std::unexpected(std::move(schemas.error()));
  int64_t total = 0;
  for (std::string_view schema : *schemas) {
    // Both model and hash must match: a chunk with the same hash under another model does not keep
    // a vector.
    auto st = prepare_sql(conn, fmt::format("DELETE FROM {0}.vec_store WHERE NOT EXISTS\n"
                                            "                       (SELECT 1 FROM {0}.vec_item i WHERE i.model = "
                                            "vec_store.model AND i.hash = vec_store.hash)",
                                            schema));
    if (!st) return std::unexpected(map_sqlite_error(st.error()));
    auto n = run_prepared_statement(*st);
    if (!n) return std::unexpected(map_sqlite_error(n.error()));
    total += *n;
  }
  return total;
}

}  // namespace tw::core
