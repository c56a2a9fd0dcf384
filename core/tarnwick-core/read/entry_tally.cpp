// The entry tally: one statement per file for each of the counts, the Trash and the entries with
// a choice of their own, naming each file's table so that each uses its own indexes.
#include "core/tarnwick-core/read/entry_tally.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/schema/main_schema.h"
#include "core/tarnwick-core/read/id_lists.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/read/row_steps.h"

namespace tw::core {
namespace {

bool counted_collection(const TallyRequest& request, const IdSet& wanted, std::string_view collection_id) {
  return !request.collection_ids || wanted.contains(collection_id);
}

// Adds the number of entries of each collection (the Trash included), read from the collection
// index alone.
Result<void> add_entry_counts(Connection& conn, std::string_view schema, const TallyRequest& request,
                              EntryTally& out) {
  const auto add = [&](const Row& row) -> SqlResult<void> {
    auto id = row.get<std::string>(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto n = row.get<int64_t>(1);
    if (!n) return std::unexpected(std::move(n.error()));
    out.following[*id] += static_cast<uint32_t>(*n);
    return {};
  };
  if (!request.collection_ids) {
    const std::string sql = fmt::format("SELECT collection_id, count(*) FROM {}.entry GROUP BY collection_id", schema);
    return each_row(conn, sql, {}, add);
  }
  const std::vector<std::string_view> ids = id_views(*request.collection_ids);
  return for_each_id_chunk(ids, {}, [&](const IdChunk& chunk) -> Result<void> {
    // One collection (a chunk of one is the id alone) is counted without grouping: grouping
    // compares every index entry's collection with the one before it, which the equality makes
    // needless. A collection without entries gives no row, as a group would not.
    const std::string sql =
        chunk.size == 1
            ? fmt::format("SELECT ?1, count(*) FROM {}.entry WHERE collection_id = ?1 HAVING count(*) > 0", schema)
            : fmt::format("SELECT collection_id, count(*) FROM {}.entry WHERE collection_id IN ({}) "
                          "GROUP BY collection_id",
                          schema, placeholders(chunk.size));
    return each_row(conn, sql, chunk.params, add);
  });
}

// Takes the entries in the Trash back out of the counts. The Trash is small beside the data, and
// its index holds only what is in it; the collection is tested here, not in SQL, so that this
// index serves rather than the collection's.
Result<void> take_out_trash(Connection& conn, std::string_view schema, const TallyRequest& request, const IdSet& wanted,
                            EntryTally& out) {
  const std::string sql = fmt::format("SELECT collection_id FROM {}.entry WHERE deleted_at IS NOT NULL", schema);
  return each_row(conn, sql, {}, [&](const Row& row) -> SqlResult<void> {
    auto id = row.get<std::string>(0);
    if (!id) return std::unexpected(std::move(id.error()));
    if (!counted_collection(request, wanted, *id)) return {};
    auto n = out.following.find(*id);
    if (n != out.following.end() && n->second > 0) --n->second;
    return {};
  });
}

// Moves the entries with a choice of their own out of the counts and keeps their rows. No index
// holds the choice, so this is one pass over the table; the collection is tested on each row.
Result<void> keep_own_choice(Connection& conn, std::string_view schema, const TallyRequest& request,
                             const IdSet& wanted, EntryTally& out) {
  const std::string sql =
      fmt::format("SELECT {} FROM {}.entry WHERE (ai IS NOT NULL OR hidden <> 0){}", kEntryColumns, schema,
                  request.include_trashed ? "" : " AND deleted_at IS NULL");
  return each_row(conn, sql, {}, [&](const Row& row) -> SqlResult<void> {
    auto e = map_entry_row(row);
    if (!e) return std::unexpected(std::move(e.error()));
    if (!counted_collection(request, wanted, e->collection_id)) return {};
    auto n = out.following.find(e->collection_id);
    if (n != out.following.end() && n->second > 0) --n->second;
    out.own_choice.push_back(std::move(*e));
    return {};
  });
}

// For named collections and a caller whose rules decide entries one by one: the entries of
// those collections with a choice of their own, read from the index that holds only such entries
// (schema::kEntryOwnGateIndex), so that what is read grows with them and not with the account.
// The own-choice test is written as the index's condition, which lets SQLite take the index.
Result<void> keep_scoped_own_choice(Connection& conn, std::string_view schema, const TallyRequest& request,
                                    EntryTally& out) {
  const std::string_view trash = request.include_trashed ? "" : " AND deleted_at IS NULL";
  const std::vector<std::string_view> ids = id_views(*request.collection_ids);
  return for_each_id_chunk(ids, {}, [&](const IdChunk& chunk) -> Result<void> {
    const std::string sql = fmt::format("SELECT {} FROM {}.entry WHERE collection_id IN ({}) AND ({}){}",
                                        kEntryColumns, schema, placeholders(chunk.size), schema::kEntryOwnGateRows,
                                        trash);
    return each_row(conn, sql, chunk.params, [&](const Row& row) -> SqlResult<void> {
      auto e = map_entry_row(row);
      if (!e) return std::unexpected(std::move(e.error()));
      auto n = out.following.find(e->collection_id);
      if (n != out.following.end() && n->second > 0) --n->second;
      out.own_choice.push_back(std::move(*e));
      return {};
    });
  });
}

}  // namespace

Result<EntryTally> tally_entries(Connection& conn, const TallyRequest& request) {
  EntryTally out;
  IdSet wanted;
  if (request.collection_ids) wanted.insert(request.collection_ids->begin(), request.collection_ids->end());
  for (const std::string_view schema : entry_schemas(conn)) {
    if (auto r = add_entry_counts(conn, schema, request, out); !r) return std::unexpected(std::move(r.error()));
    if (!request.include_trashed) {
      if (auto r = take_out_trash(conn, schema, request, wanted, out); !r) return std::unexpected(std::move(r.error()));
    }
    if (request.own_choice) {
      auto r = request.collection_ids ? keep_scoped_own_choice(conn, schema, request, out)
                                      : keep_own_choice(conn, schema, request, wanted, out);
      if (!r) return std::unexpected(std::move(r.error()));
    }
  }
  std::erase_if(out.following, [](const auto& pair) { return pair.second == 0; });
  return out;
}

EntryTally scope_tally(const EntryTally& tally, const std::vector<std::string>& collection_ids) {
  EntryTally out;
  for (const std::string& id : collection_ids) {
    if (auto n = tally.following.find(id); n != tally.following.end()) out.following.insert_or_assign(id, n->second);
  }
  for (const EntryRow& e : tally.own_choice) {
    if (std::find(collection_ids.begin(), collection_ids.end(), e.collection_id) != collection_ids.end())
      out.own_choice.push_back(e);
  }
  return out;
}

}  // namespace tw::core
