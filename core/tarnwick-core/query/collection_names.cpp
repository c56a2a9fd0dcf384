// The name lookup's read: the collection and global collection tables, nothing else.
#include "core/tarnwick-core/query/collection_names.h"

#include <fmt/format.h>

#include <string>

#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/query/collections_outline.h"
#include "core/tarnwick-core/read/read_rows.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {

// Reads the two collection tables and keeps what one caller may name. Collections are loaded, put
// in order, then filtered by Trash and by access, with the refused ones counted; global
// collections get the Trash filter alone. A storage error in either read ends the whole read, so
// no half-filled result is returned.
void take_nameable_collections(const std::vector<const CollectionRow*>& in_order, const Actor& caller,
                               bool include_trashed, CollectionNames& out) {
  for (const CollectionRow* c : in_order) {
    // Tested before access, so a trashed collection that is closed to the caller is skipped
    // without adding to held_back when the Trash is left out.
    if (c->deleted_at && !include_trashed) continue;
    if (!check_collection_access(caller, *c)) {
      ++out.held_back;
      continue;
    }
    out.collections.push_back(*c);
  }
}

Result<std::vector<GlobalCollectionRow>> read_global_collections(Connection& conn, bool include_trashed) {
  static const std::string sql =
      fmt::format("SELECT {} FROM global_collection ORDER BY order_key", kGlobalCollectionColumns);
  auto st = prepare_cached(conn, sql);
  if (!st) return std::unexpected(std::move(st.error()));
  auto globals = mapped(query_rows(*st, Params{}, map_global_collection_row));
  if (!globals) return std::unexpected(std::move(globals.error()));
  if (!include_trashed) std::erase_if(*globals, [](const GlobalCollectionRow& g) { return g.deleted_at.has_value(); });
  return std::move(*globals);
}

Result<CollectionNames> read_collection_names(Connection& conn, const Actor& caller, bool include_trashed) {
  auto collections = load_collections(conn);
  if (!collections) return std::unexpected(std::move(collections.error()));
  CollectionNames out;
  // The ordered list only points into collections; the rows are copied into out, which can
  // therefore outlive the loaded map.
  take_nameable_collections(collections_in_order(*collections), caller, include_trashed, out);
  auto globals = read_global_collections(conn, include_trashed);
  if (!globals) return std::unexpected(std::move(globals.error()));
  out.global_collections = std::move(*globals);
  return out;
}

}  // namespace tw::core
