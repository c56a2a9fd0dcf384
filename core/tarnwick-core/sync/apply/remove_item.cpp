/*
 * Deletes one synced row and, before that, the sync_doc records tied to it. remove_synced_row
 * clears the records by kind of table, then has keyed_delete build a change from the key alone and
 * passes it to apply_row_changes. The clearing comes first because its queries for a property or a
 * collection read rows that may go with the delete. A collection calls the same function for each
 * of its entries.
 */
#include "core/tarnwick-core/sync/apply/remove_item.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/json/value.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/synced_tables.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

// The entries of a collection, those in the Trash too: each goes before the collection does.
Result<std::vector<std::string>> collection_entry_ids(Connection& conn, std::string_view collection_id) {
  auto st = prepare_cached(conn, "SELECT id FROM entry WHERE collection_id = ?1");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {collection_id}, column<std::string>(0)));
}

// The delete of a row named only by its key: the change carries no row, as a remote delete does.
Result<RowChange> keyed_delete(std::string_view table, std::string_view key) {
  // For an unlisted table no branch of remove_synced_row has matched by now, so nothing has been
  // written when this error is returned.
  if (!find_synced_table(table)) {
    return fail(EngineError::make(ErrorCode::Invalid, fmt::format("Sync cannot remove a row of the table \"{}\".", table),
                            "Nothing was changed."));
  }
  json::Value change(json::Object{{"id", json::Value(key)},
                                  {"op", json::Value("delete")},
                                  {"row", json::Value(nullptr)},
                                  {"table", json::Value(table)}});
  // The delete is built as JSON and parsed, so it takes the same form as a change that was read
  // in.
  auto read = row_change_from_value(change);
  if (!read) return fail(stored_json_error(read.error().message));
  return std::move(*read);
}

}  // namespace

Result<void> remove_synced_row(Writer& writer, std::string_view table, std::string_view key) {
  Connection& conn = writer.connection();
  if (table == "entry") {
    if (auto r = execute_cached(conn, "DELETE FROM main.sync_doc WHERE entry_id = ?1", {key}); !r) return r;
  } else if (table == "property") {
    // Entries whose rows stay still change what they show once the property is gone.
    if (auto r = writer.touch_by_query("SELECT entry_id FROM value WHERE property_id = ?1 UNION SELECT entry_id FROM "
                                       "value_member WHERE property_id = ?1 UNION SELECT entry_id FROM document "
                                       "WHERE property_id = ?1",
                                       key);
        !r) {
      return r;
    }
    if (auto r = execute_cached(conn, "DELETE FROM main.sync_doc WHERE property_id = ?1", {key}); !r) return r;
  } else if (table == "document") {
    // "e1:p1" clears the record of entry e1 and property p1. A key without ':' clears nothing and
    // goes on to the delete, where the write path refuses it.
    if (const size_t colon = key.find(':'); colon != std::string_view::npos) {
      if (auto r = execute_cached(conn, "DELETE FROM main.sync_doc WHERE entry_id = ?1 AND property_id = ?2",
                                      {key.substr(0, colon), key.substr(colon + 1)});
          !r) {
        return r;
      }
    }
  } else if (table == "collection") {
    // The ids are all read into a vector first, so no query on entry is still running while
    // entries are deleted.
    auto entries = collection_entry_ids(conn, key);
    if (!entries) return fail(std::move(entries.error()));
    for (const std::string& entry_id : *entries) {
      if (auto r = remove_synced_row(writer, "entry", entry_id); !r) return r;
    }
    // Catches records that the entries did not take along, such as "zz:p1", where p1 belongs to
    // the collection but no entry zz is stored. It needs the property rows, so it cannot wait
    // until the collection is deleted.
    if (auto r = execute_cached(
            conn, "DELETE FROM main.sync_doc WHERE property_id IN (SELECT id FROM property WHERE collection_id = ?1)",
            {key});
        !r) {
      return r;
    }
  }
  auto change = keyed_delete(table, key);
  if (!change) return fail(std::move(change.error()));
  return apply_row_changes(writer, std::move(*change));
}

}  // namespace tw::core::sync
