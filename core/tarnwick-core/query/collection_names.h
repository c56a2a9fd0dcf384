// What naming a collection needs of the collections answer: the collections and global
// collections a caller may name (the Trash left out), with exactly the rows, in exactly the order,
// and with the same held-back count the collections query gives that caller, read from the two
// small tables alone: no property, tag or entry count is read.
//
// The caller holds the reader connection inside a read transaction (tool_host.h does it).
#pragma once

#include <cstdint>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

struct CollectionNames {
  std::vector<CollectionRow> collections;               // by order key, then id
  std::vector<GlobalCollectionRow> global_collections;  // by order key
  uint32_t held_back = 0;                               // collections closed to the caller
};

// The collections query's collections, global collections and held-back count for the caller,
// the Trash left out unless asked for.
Result<CollectionNames> read_collection_names(Connection& conn, const Actor& caller, bool include_trashed = false);

// The two steps both reads share. The collections (given in the answer's order) that the caller
// may name, copied, the others counted as held back.
void take_nameable_collections(const std::vector<const CollectionRow*>& in_order, const Actor& caller,
                               bool include_trashed, CollectionNames& out);
// The global collections by order key, the Trash left out unless asked for.
Result<std::vector<GlobalCollectionRow>> read_global_collections(Connection& conn, bool include_trashed);

}  // namespace tw::core
