/*
 * Finds collections and properties that are known by a fixed id or a name, and reads an entry's
 * field through them. Lookups by name alone run as SQL over rows out of the Trash and share one
 * helper for the first id. Lookups by key search property rows the caller has already loaded, and
 * the database is asked for the value only once a property is found.
 */
#include "core/tarnwick-core/read/property_lookup.h"

#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

// The statement has to give the id as its first column; no matching row is an empty optional, not
// an error.
Result<std::optional<std::string>> first_id(Connection& conn, std::string_view sql, Params params) {
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row_optional(*st, params, column<std::string>(0)));
}

}  // namespace

Result<std::optional<std::string>> skills_collection_id(Connection& conn) {
  auto builtin = read_collection_row(conn, kSkillsCollectionId);
  if (!builtin) return fail(std::move(builtin.error()));
  // A row in the Trash is still returned by the read, so deleted_at is checked here; a missing or
  // trashed row falls through to the search by name.
  if (*builtin && !(*builtin)->deleted_at) return std::optional<std::string>((*builtin)->id);
  const Param params[] = {std::string_view("Skills")};
  return first_id(conn,
                  "SELECT id FROM collection WHERE lower(name) = lower(?1) AND deleted_at IS NULL ORDER BY created_at "
                  "LIMIT 1",
                  Params(params));
}

Result<std::optional<std::string>> property_id_by_name(Connection& conn, std::string_view collection_id,
                                                       std::string_view name) {
  const Param params[] = {collection_id, name};
  return first_id(conn,
                  "SELECT id FROM property WHERE collection_id = ?1 AND lower(name) = lower(?2) AND deleted_at IS NULL "
                  "ORDER BY created_at LIMIT 1",
                  Params(params));
}

Result<std::optional<std::string>> pinned_property_id(Connection& conn, std::string_view collection_id) {
  const Param params[] = {collection_id};
  return first_id(conn,
                  "SELECT id FROM property WHERE collection_id = ?1 AND lower(name) = 'pinned' AND deleted_at IS NULL",
                  Params(params));
}

const PropertyRow* find_keyed_property(std::span<const PropertyRow> properties, PropertyKey key) {
  // The result points into the caller's rows and is good only as long as they are.
  for (const PropertyRow& p : properties) {
    if (p.id == key.id) return &p;
  }
  // A pass of its own, so that an id match anywhere wins over an earlier name match: for the key
  // {Body, P}, a row X named Body followed by a renamed row P gives P.
  for (const PropertyRow& p : properties) {
    if (p.name == key.name) return &p;
  }
  return nullptr;
}

Result<std::optional<std::string>> entry_text_value(std::span<const PropertyRow> properties, Connection& conn,
                                                    std::string_view entry_id, PropertyKey key) {
  const PropertyRow* property = find_keyed_property(properties, key);
  if (property == nullptr) return std::optional<std::string>();
  auto row = read_value_row(conn, entry_id, property->id);
  if (!row) return fail(std::move(row.error()));
  if (!*row || !(*row)->text || (*row)->text->empty()) return std::optional<std::string>();
  return std::move((*row)->text);
}

Result<bool> entry_has_value(std::span<const PropertyRow> properties, Connection& conn, std::string_view entry_id,
                             PropertyKey key) {
  const PropertyRow* property = find_keyed_property(properties, key);
  if (property == nullptr) return false;
  auto row = read_value_row(conn, entry_id, property->id);
  if (!row) return fail(std::move(row.error()));
  // The row alone counts, whatever its text: an empty text is true here but none in
  // entry_text_value. The document is read only when there is no value row.
  if (*row) return true;
  auto document = read_document_row(conn, entry_id, property->id);
  if (!document) return fail(std::move(document.error()));
  return document->has_value();
}

}  // namespace tw::core
