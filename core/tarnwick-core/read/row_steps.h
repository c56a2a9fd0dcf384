// Stepping through the rows of a cached statement without collecting them: each row is handed to
// a callback, which takes what it needs in place. Storage errors as the storage layer maps them.
#pragma once

#include <string_view>
#include <utility>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {

// Runs `sql` with `params`, handing each row to `on_row`, which gives nothing or the first
// failure of its row; that failure, or the statement's, ends the walk and is returned.
template <class F>
Result<void> each_row(Connection& conn, std::string_view sql, Params params, F&& on_row) {
  auto st = prepare_sql_cached(conn, sql);
  if (!st) return std::unexpected(map_sqlite_error(std::move(st.error())));
  if (auto b = bind_params(*st, params); !b) {
    (void)reset_statement(*st);
    return std::unexpected(map_sqlite_error(std::move(b.error())));
  }
  for (;;) {
    auto step = sqlite_rows_next(*st);
    if (!step) {
      (void)reset_statement(*st);
      return std::unexpected(map_sqlite_error(std::move(step.error())));
    }
    if (!*step) break;
    if (SqlResult<void> r = on_row(Row(st->raw())); !r) {
      (void)reset_statement(*st);
      return std::unexpected(map_sqlite_error(std::move(r.error())));
    }
  }
  if (auto r = reset_statement(*st); !r) return std::unexpected(map_sqlite_error(std::move(r.error())));
  return {};
}

}  // namespace tw::core
