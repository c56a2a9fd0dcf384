// What the collections query works out once per copy of the rows, the same for every caller:
// the collections, properties and tags in answer order, and per collection the entries outside
// the Trash that follow its AI choice. Entries with an AI choice of their own or hidden are kept
// apart, since each caller's rules decide them one by one; an entry that follows its collection
// is readable exactly when the collection is.
//
// The outline points into the rows it was made from. It stays good while those rows stand, and
// after a refresh of them once patched with what the refresh reports: the counts and the
// entries kept apart follow the entry rows that changed, and a list is sorted again only when
// its table was read again (its old rows, and the pointers to them, are then gone).
#pragma once

#include <cstdint>
#include <vector>

#include "core/tarnwick-core/read/read_cache.h"
#include "core/tarnwick-core/read/read_rows.h"

namespace tw::core {

struct CollectionsOutline {
  std::vector<const CollectionRow*> collections;  // by order key, then id
  std::vector<const PropertyRow*> properties;     // by collection id, then order key
  std::vector<const TagRow*> tags;                // by lower-cased name
  IdMap<uint32_t> following;                      // collection id → entries following it; no zeros
  IdMap<const LoadedEntry*> own_choice;           // entry id → entry with its own choice or hidden
};

CollectionsOutline outline_of(const ReadRows& rows);

// Brings an outline made from `rows` before a refresh up to date with the refreshed rows.
void patch_outline(CollectionsOutline& outline, const ReadRows& rows, const RowsChanged& changed);

}  // namespace tw::core
