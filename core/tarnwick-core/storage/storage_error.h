// The conversions that turn storage failures into the shared EngineError, so the person
// and the AI see the same few sentences whatever statement failed.
#pragma once

#include <functional>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

inline constexpr std::string_view kBusyFix =
    "Another process holds the write lock for too long. Try again in a moment.";
inline constexpr std::string_view kStorageFix =
    "Check the disk has space and the data folder is writable; if it repeats, restore from data_dir/backups.";

// Kind storage: busy or locked gives "The database is busy: {}.", anything else
// "The database failed: {}.", the placeholder holding the failure's text.
EngineError map_sqlite_error(SqliteError err);

// Kind internal: a JSON document the engine wrote itself and now cannot read.
EngineError stored_json_error(std::string_view description);

// Shorthand for the common `map_sqlite_error` of a failed SqlResult.
template <class T>
Result<T> mapped(SqlResult<T>&& r) {
  if (r) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*r);
    }
  }
  return std::unexpected(map_sqlite_error(std::move(r.error())));
}

// Prepares `sql` through the connection's statement cache; storage errors mapped.
Result<Statement> prepare_cached(Connection& conn, std::string_view sql);

// Prepares `sql` (cached) and runs it for its effect: the number of rows it changed.
Result<int64_t> run_cached(Connection& conn, std::string_view sql, Params params = {});
inline Result<int64_t> run_cached(Connection& conn, std::string_view sql, std::initializer_list<Param> params) {
  return run_cached(conn, sql, Params(params.begin(), params.size()));
}

// As run_cached, where the number of changed rows does not matter.
Result<void> execute_cached(Connection& conn, std::string_view sql, Params params = {});
inline Result<void> execute_cached(Connection& conn, std::string_view sql, std::initializer_list<Param> params) {
  return execute_cached(conn, sql, Params(params.begin(), params.size()));
}

// Runs `body` inside "BEGIN IMMEDIATE" … "COMMIT". When `body` or the commit fails, "ROLLBACK"
// runs (its own failure ignored) and the first error is the result.
Result<void> in_immediate_transaction(Connection& conn, const std::function<Result<void>()>& body);

}  // namespace tw::core
