/*
 * Finds the highest sequence number over the logs of the one or two databases on a connection.
 * max_log_seq asks locked_attached first, because a statement that names locked.log cannot be
 * prepared while no schema of that name is attached. A database error at any step goes back to the
 * caller instead of a partial maximum.
 */
#include "core/tarnwick-core/log_seq.h"

#include <algorithm>

#include "core/tarnwick-core/storage_error.h"

namespace tw::core {

Result<bool> locked_attached(Connection& conn) {
  auto st = prepare_sql_cached(conn, "SELECT 1 FROM pragma_database_list WHERE name = 'locked'");
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  auto row = mapped(query_row_optional(*st, {}, column<int64_t>(0)));
  if (!row) return std::unexpected(std::move(row.error()));
  return row->has_value();
}

Result<int64_t> max_log_seq(Connection& conn) {
  auto locked = locked_attached(conn);
  if (!locked) return std::unexpected(std::move(locked.error()));
  int64_t best = 0;
  // Main first, then locked when it is attached; the schema names never come from data.
  static constexpr std::string_view kMaxSeq[] = {"SELECT max(seq) FROM main.log",
                                                 "SELECT max(seq) FROM locked.log"};
  const size_t schemas = *locked ? 2 : 1;
  for (size_t i = 0; i < schemas; ++i) {
    auto st = prepare_sql(conn, kMaxSeq[i]);
    if (!st) return std::unexpected(map_sqlite_error(st.error()));
    // max() over an empty table still yields one row, holding NULL, so the column is read as
    // optional and counts as 0.
    auto seq = mapped(query_row(*st, {}, column<std::optional<int64_t>>(0)));
    if (!seq) return std::unexpected(std::move(seq.error()));
    best = std::max(best, seq->value_or(0));
  }
  return best;
}

}  // namespace tw::core
