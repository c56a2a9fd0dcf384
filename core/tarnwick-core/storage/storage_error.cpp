/*
 * Runs cached SQL and transactions, turning SQLite failures into EngineError values that carry a
 * suggested fix. Failures to prepare or run a statement both go through map_sqlite_error, directly
 * or by way of mapped. execute_cached builds on run_cached, so its errors arrive already
 * converted.
 */
#include "core/tarnwick-core/storage/storage_error.h"

#include <fmt/format.h>

namespace tw::core {

EngineError map_sqlite_error(SqliteError err) {
  if (err.is_busy()) {
    return EngineError::make(ErrorCode::Storage, fmt::format("The database is busy: {}.", err.text),
                             std::string(kBusyFix));
  }
  return EngineError::make(ErrorCode::Storage, fmt::format("The database failed: {}.", err.text),
                           std::string(kStorageFix));
}

EngineError stored_json_error(std::string_view description) {
  return EngineError::make(ErrorCode::Internal,
                           fmt::format("A stored JSON document could not be read: {}.", description),
                           std::string(kBugFix));
}

Result<Statement> prepare_cached(Connection& conn, std::string_view sql) {
  return mapped(prepare_sql_cached(conn, sql));
}

Result<int64_t> run_cached(Connection& conn, std::string_view sql, Params params) {
  auto st = prepare_sql_cached(conn, sql);
  if (!st) return fail(map_sqlite_error(std::move(st.error())));
  return mapped(run_prepared_statement(*st, params));
}

Result<void> execute_cached(Connection& conn, std::string_view sql, Params params) {
  auto r = run_cached(conn, sql, params);
  if (!r) return fail(std::move(r.error()));
  return {};
}

Result<void> in_immediate_transaction(Connection& conn, const std::function<Result<void>()>& body) {
  // Takes the write lock before body runs, so contention surfaces here. If a transaction is
  // already open, BEGIN fails and this returns without ROLLBACK, leaving the outer one intact.
  if (auto begin = mapped(conn.execute_batch("BEGIN IMMEDIATE")); !begin) return begin;
  auto done = body();
  if (done) done = mapped(conn.execute_batch("COMMIT"));
  if (!done) {
    // A busy COMMIT leaves the transaction open, but some SQLite errors already roll it back,
    // hence the check.
    if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
    return done;
  }
  return {};
}

}  // namespace tw::core
