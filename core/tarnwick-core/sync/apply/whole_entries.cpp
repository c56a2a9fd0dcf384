/*
 * Gathers an entry with its values, value members and documents into one WholeEntry. The entry row
 * is read first and decides whether the rest is read at all; the three child lists then go through
 * one shared query helper that differs only in SQL and row mapper. Each read is a statement of its
 * own, so they show one common state only when the caller holds a transaction.
 */
#include "core/tarnwick-core/sync/apply/whole_entries.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core::sync {
namespace {

// Every row of `table` under the entry, in the order the database gives them. The table names
// no schema so the views over both files answer.
template <class Mapper>
Result<std::vector<detail::MappedValue<Mapper>>> rows_under_entry(Connection& conn, const std::string& sql,
                                                                  std::string_view entry_id, Mapper&& mapper) {
  auto st = prepare_sql_cached(conn, sql);
  if (!st) return std::unexpected(map_sqlite_error(std::move(st.error())));
  return mapped(query_rows(*st, {entry_id}, std::forward<Mapper>(mapper)));
}

// Only column lists and table names are put into the text; the entry's id is bound as ?1, so one
// prepared statement serves all entries.
std::string select_under_entry(std::string_view columns, std::string_view table) {
  return fmt::format("SELECT {} FROM {} WHERE entry_id = ?1", columns, table);
}

}  // namespace

Result<std::optional<WholeEntry>> read_whole_entry(Connection& conn, std::string_view entry_id) {
  auto entry = read_entry_row(conn, entry_id);
  if (!entry) return fail(std::move(entry.error()));
  // A missing entry is an empty result and not an error. An entry without children still comes
  // back, with empty lists.
  if (!*entry) return std::nullopt;

  // Built on the first call and kept, since the text does not depend on the entry.
  static const std::string values_sql = select_under_entry(kValueColumns, "value");
  static const std::string members_sql = select_under_entry(kValueMemberColumns, "value_member");
  static const std::string documents_sql = select_under_entry(kDocumentColumns, "document");
  auto values = rows_under_entry(conn, values_sql, entry_id, map_value_row);
  if (!values) return fail(std::move(values.error()));
  auto members = rows_under_entry(conn, members_sql, entry_id, map_value_member_row);
  if (!members) return fail(std::move(members.error()));
  auto documents = rows_under_entry(conn, documents_sql, entry_id, map_document_row);
  if (!documents) return fail(std::move(documents.error()));
  return WholeEntry{.entry = std::move(**entry),
                    .values = std::move(*values),
                    .members = std::move(*members),
                    .documents = std::move(*documents)};
}

}  // namespace tw::core::sync
