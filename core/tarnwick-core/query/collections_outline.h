// The order the collections query lists the structure in, the same for every caller: the
// collections by order key then id, the properties by collection id then order key, the tags by
// lower-cased name.
//
// The outline points into the rows it was made from and stays good while those rows stand.
#pragma once

#include <vector>

#include "core/tarnwick-core/read/read_rows.h"

namespace tw::core {

struct CollectionsOutline {
  std::vector<const CollectionRow*> collections;  // by order key, then id
  std::vector<const PropertyRow*> properties;     // by collection id, then order key
  std::vector<const TagRow*> tags;                // by lower-cased name
};

// Reads the rows' collections, properties and tags; their entries play no part.
CollectionsOutline outline_of(const ReadRows& rows);
// The collections alone, in the outline's order.
std::vector<const CollectionRow*> collections_in_order(const IdMap<CollectionRow>& collections);

}  // namespace tw::core
