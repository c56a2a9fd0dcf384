/*
 * Numbers, reads and deletes log lines over main.log and, when it is attached, locked.log. The
 * operations over both files first ask how many schemas apply, then run the matching statement for
 * each and combine the results: the largest seq, the newest line or the sum of deleted lines.
 * next_log_seq builds on max_log_seq and main's AUTOINCREMENT counter, and needs an open
 * transaction. A failure at any step ends the call and is returned as the error.
 */
#include "core/tarnwick-core/storage/log_seq.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

// Statement texts per schema, main first and locked second. Schema names and conditions come
// only from these tables, never from data.
constexpr std::string_view kMaxSeq[] = {"SELECT max(seq) FROM main.log", "SELECT max(seq) FROM locked.log"};
// On an empty log these give no row, while max(seq) gives one row holding NULL. That is why
// last_log_hlc reads an optional row and max_log_seq an optional column.
constexpr std::string_view kNewestLine[] = {"SELECT seq, hlc FROM main.log ORDER BY seq DESC LIMIT 1",
                                            "SELECT seq, hlc FROM locked.log ORDER BY seq DESC LIMIT 1"};
constexpr std::string_view kDeleteByEntry[] = {"DELETE FROM main.log WHERE entry_id = ?1",
                                               "DELETE FROM locked.log WHERE entry_id = ?1"};
constexpr std::string_view kDeleteByCollection[] = {"DELETE FROM main.log WHERE collection_id = ?1",
                                                    "DELETE FROM locked.log WHERE collection_id = ?1"};
constexpr std::string_view kDeleteByGroup[] = {"DELETE FROM main.log WHERE group_id = ?1",
                                               "DELETE FROM locked.log WHERE group_id = ?1"};

// How many of the per-schema statements apply: 1 (main) or 2 (main and locked).
Result<size_t> schema_count(Connection& conn) {
  auto locked = locked_attached(conn);
  if (!locked) return std::unexpected(std::move(locked.error()));
  // The count doubles as the loop bound over the statement tables: with 1, the loops stop before
  // the locked text, which would fail without that schema.
  return *locked ? size_t{2} : size_t{1};
}

}  // namespace

Result<bool> locked_attached(Connection& conn) { return conn.has_schema("locked"); }

Result<int64_t> max_log_seq(Connection& conn) {
  auto schemas = schema_count(conn);
  if (!schemas) return std::unexpected(std::move(schemas.error()));
  int64_t best = 0;
  // Asked before every read the cache serves, so the statements are kept compiled.
  for (size_t i = 0; i < *schemas; ++i) {
    auto st = prepare_cached(conn, kMaxSeq[i]);
    if (!st) return std::unexpected(std::move(st.error()));
    // An empty log yields NULL, counted as 0 below, so it never raises the result.
    auto seq = mapped(query_row(*st, {}, column<std::optional<int64_t>>(0)));
    if (!seq) return std::unexpected(std::move(seq.error()));
    best = std::max(best, seq->value_or(0));
  }
  return best;
}

// Takes the larger of main's counter and the highest seq in use, adds 1 and writes the result back
// to the counter. With the counter at 10 and a locked line at 12, it returns 13 and stores 13, so
// main's next automatic line gets 14.
Result<int64_t> next_log_seq(Connection& conn) {
  if (!conn.in_transaction()) {
    return std::unexpected(EngineError::make(
        ErrorCode::Internal, "A locked log line was numbered outside the write transaction.", std::string(kBugFix)));
  }
  auto counter_st = prepare_sql(conn, "SELECT seq FROM main.sqlite_sequence WHERE name = 'log'");
  if (!counter_st) return std::unexpected(map_sqlite_error(counter_st.error()));
  // SQLite adds the table's row to sqlite_sequence only with its first insert, so having no row is
  // a normal state and counts as 0.
  auto counter = mapped(query_row_optional(*counter_st, {}, column<int64_t>(0)));
  if (!counter) return std::unexpected(std::move(counter.error()));

  // The highest seq of both files takes part too: main's counter lags on a fresh file, or when
  // its row was never written, and a number must never be handed out twice.
  auto highest = max_log_seq(conn);
  if (!highest) return std::unexpected(std::move(highest.error()));
  const int64_t base = std::max(counter->value_or(0), *highest);
  // AUTOINCREMENT itself fails this way once the largest key is taken.
  if (base == std::numeric_limits<int64_t>::max()) {
    // Checked before adding 1, because signed overflow is undefined in C++.
    return std::unexpected(map_sqlite_error(SqliteError::from_code(nullptr, SQLITE_FULL)));
  }
  const int64_t seq = base + 1;

  // The update comes first and the insert follows only when no row changed: sqlite_sequence has no
  // unique key on name, so a plain insert could leave two rows for 'log'.
  auto update = prepare_sql(conn, "UPDATE main.sqlite_sequence SET seq = ?1 WHERE name = 'log'");
  if (!update) return std::unexpected(map_sqlite_error(update.error()));
  auto changed = mapped(run_prepared_statement(*update, {seq}));
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (*changed == 0) {
    auto insert = prepare_sql(conn, "INSERT INTO main.sqlite_sequence (name, seq) VALUES ('log', ?1)");
    if (!insert) return std::unexpected(map_sqlite_error(insert.error()));
    if (auto r = mapped(run_prepared_statement(*insert, {seq})); !r) return std::unexpected(std::move(r.error()));
  }
  return seq;
}

Result<std::optional<std::string>> last_log_hlc(Connection& conn) {
  auto schemas = schema_count(conn);
  if (!schemas) return std::unexpected(std::move(schemas.error()));
  // The seq travels with its hlc, so that the lines of the two files can be compared by seq.
  std::optional<std::pair<int64_t, std::string>> newest;
  for (size_t i = 0; i < *schemas; ++i) {
    auto st = prepare_sql_cached(conn, kNewestLine[i]);
    if (!st) return std::unexpected(map_sqlite_error(st.error()));
    auto line = mapped(query_row_optional(*st, {}, [](const Row& row) -> SqlResult<std::pair<int64_t, std::string>> {
      auto seq = row.get<int64_t>(0);
      if (!seq) return std::unexpected(std::move(seq.error()));
      auto hlc = row.get<std::string>(1);
      if (!hlc) return std::unexpected(std::move(hlc.error()));
      return std::pair{*seq, std::move(*hlc)};
    }));
    if (!line) return std::unexpected(std::move(line.error()));
    // An empty log gives no line and is passed over. The comparison is strict, so main's line,
    // read first, stays unless locked's seq is higher.
    if (*line && (!newest || (*line)->first > newest->first)) newest = std::move(**line);
  }
  if (!newest) return std::optional<std::string>();
  return std::optional<std::string>(std::move(newest->second));
}

Result<int64_t> delete_log_lines_where(Connection& conn, LogLineFilter filter, std::string_view id) {
  auto schemas = schema_count(conn);
  if (!schemas) return std::unexpected(std::move(schemas.error()));
  // The filter only picks one of the fixed statement pairs; the id is bound as ?1 and never
  // becomes part of the SQL.
  const auto& texts = filter == LogLineFilter::Entry        ? kDeleteByEntry
                      : filter == LogLineFilter::Collection ? kDeleteByCollection
                                                            : kDeleteByGroup;
  int64_t deleted = 0;
  for (size_t i = 0; i < *schemas; ++i) {
    auto st = prepare_sql_cached(conn, texts[i]);
    if (!st) return std::unexpected(map_sqlite_error(st.error()));
    auto n = mapped(run_prepared_statement(*st, {id}));
    // When the delete in locked fails, main's lines have already been deleted; the caller's
    // transaction is what can undo that.
    if (!n) return std::unexpected(std::move(n.error()));
    deleted += *n;
  }
  return deleted;
}

// Does not ask for schemas: SQLite itself resolves the name log, looking in main before attached
// databases. The optional stays empty when the table has no lines, instead of turning into 0.
SqlResult<std::optional<int64_t>> newest_log_seq_plain(Connection& conn) {
  auto st = prepare_sql(conn, "SELECT max(seq) FROM log");
  if (!st) return std::unexpected(std::move(st.error()));
  return query_row(*st, {}, column<std::optional<int64_t>>(0));
}

}  // namespace tw::core
