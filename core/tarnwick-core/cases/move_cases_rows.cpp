/*
 * Reads the rows behind an entry move or copy and answers two questions from them. The entry and
 * property reads go through rows_of, which binds one id and hands back a vector; the first error
 * ends the calling function. target_property_for touches no database: it works on the map from
 * read_properties_by_id and on a list the caller must keep alive while it uses the returned
 * pointer. place_change_for_move looks only at the schema.
 */
#include "core/tarnwick-core/cases/move_cases_rows.h"

#include <fmt/format.h>

#include <utility>

#include "core/core-pure/view_filters_fold.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

// Binds `id` to ?1, so `sql` must take just that one parameter. The mapper's result sets the
// element type of the vector.
template <class Mapper>
auto rows_of(Connection& conn, std::string_view sql, std::string_view id, Mapper&& mapper)
    -> Result<std::vector<detail::MappedValue<Mapper>>> {
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {id}, std::forward<Mapper>(mapper)));
}

}  // namespace

Result<EntryValueRows> read_entry_value_rows(Connection& conn, std::string_view entry_id) {
  // The SQL texts are static: built on the first call, then reused unchanged by later ones.
  static const std::string values_sql = fmt::format("SELECT {} FROM value WHERE entry_id = ?1", kValueColumns);
  static const std::string members_sql =
      fmt::format("SELECT {} FROM value_member WHERE entry_id = ?1", kValueMemberColumns);
  static const std::string documents_sql =
      fmt::format("SELECT {} FROM document WHERE entry_id = ?1", kDocumentColumns);
  EntryValueRows out;
  auto values = rows_of(conn, values_sql, entry_id, map_value_row);
  if (!values) return fail(std::move(values.error()));
  out.values = std::move(*values);
  auto members = rows_of(conn, members_sql, entry_id, map_value_member_row);
  if (!members) return fail(std::move(members.error()));
  out.members = std::move(*members);
  auto documents = rows_of(conn, documents_sql, entry_id, map_document_row);
  if (!documents) return fail(std::move(documents.error()));
  out.documents = std::move(*documents);
  return out;
}

Result<PropertiesById> read_properties_by_id(Connection& conn, std::string_view collection_id) {
  static const std::string sql = fmt::format("SELECT {} FROM property WHERE collection_id = ?1", kPropertyColumns);
  auto rows = rows_of(conn, sql, collection_id, map_property_row);
  if (!rows) return fail(std::move(rows.error()));
  PropertiesById out;
  for (PropertyRow& row : *rows) {
    // The key is copied out first, because moving the row may leave its id empty.
    std::string id = row.id;
    out.insert_or_assign(std::move(id), std::move(row));
  }
  return out;
}

const PropertyRow* target_property_for(const PropertyMap& property_map, const std::vector<PropertyRow>& target_live,
                                       const PropertiesById& source_properties, std::string_view source_property_id) {
  if (auto mapped_to = property_map.find(source_property_id); mapped_to != property_map.end()) {
    for (const PropertyRow& p : target_live) {
      if (p.id == mapped_to->second) return &p;
    }
    return nullptr;
  }
  // The source map holds trashed properties too, so data on one of them can still find a target by
  // name.
  auto source = source_properties.find(source_property_id);
  if (source == source_properties.end()) return nullptr;
  const std::string name = pure::lower_text(source->second.name);
  for (const PropertyRow& p : target_live) {
    // Kind is tested first, so a name is lowered only for a property of the right kind.
    if (p.kind == source->second.kind && pure::lower_text(p.name) == name) return &p;
  }
  return nullptr;
}

Result<std::optional<PlaceChange>> place_change_for_move(Connection& conn, std::string_view entry_id,
                                                         std::string_view /*target_collection_id*/) {
  // count(*) gives one row even when nothing matches, so a missing table reads as 0, not as an
  // absent row.
  auto st = prepare_cached(conn, "SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND name = ?1");
  if (!st) return fail(std::move(st.error()));
  auto tables = mapped(query_row(*st, {std::string_view("sync_state")}, column<int64_t>(0)));
  if (!tables) return fail(std::move(tables.error()));
  if (*tables == 0) return std::nullopt;
  return fail(EngineError::make(
      ErrorCode::Refused,
      fmt::format("This program cannot tell where entry {} lives for sync, so only the person moves it to another "
                  "collection.",
                  entry_id),
      "Move it in the app, or leave it where it is."));
}

}  // namespace tw::core
